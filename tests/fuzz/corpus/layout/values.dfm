object Form1: TForm1
  Left = 208
  Tag = -$1F
  Caption = 'Orvane V1.0'
  Font.Style = [fsBold, fsItalic]
  Color = clBtnFace
  Visible = False
  Hint = ''
end
