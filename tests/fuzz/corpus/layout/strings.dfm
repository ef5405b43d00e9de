object Label1: TLabel
  Caption = #20108#20540'x''y'
    + 'more' +
    #33
end
