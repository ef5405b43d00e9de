object Form1: TForm1
  Left = 208
  Top = 104
  Width = 744
  Height = 429
  Caption = 'Orvane V1.0'
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  OnCreate = FormCreate
  PixelsPerInch = 96
  TextHeight = 13
  object Image1: TImage
    Left = 704
    Top = 328
    Width = 25
    Height = 25
    Visible = False
  end
  object Label1: TLabel
    Left = 176
    Top = 336
    Width = 89
    Height = 20
    AutoSize = False
    Caption = #20108#20540#21270#25976#20540
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clWindowText
    Font.Height = -13
    Font.Name = 'MS Sans Serif'
    Font.Style = []
    ParentFont = False
  end
  object Button1: TButton
    Left = 0
    Top = 336
    Width = 81
    Height = 25
    Caption = #38283#21855
    TabOrder = 0
    OnClick = Button1Click
  end
  object Button2: TButton
    Left = 88
    Top = 336
    Width = 81
    Height = 25
    Caption = #38364#38281
    TabOrder = 1
    OnClick = Button2Click
  end
  object Button3: TButton
    Left = 0
    Top = 368
    Width = 81
    Height = 25
    Caption = 'BMP'
    TabOrder = 2
    OnClick = Button3Click
  end
  object GroupBox1: TGroupBox
    Left = 0
    Top = 0
    Width = 361
    Height = 321
    Caption = 'Orvane'
    Color = clBtnFace
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clWindowText
    Font.Height = -16
    Font.Name = 'MS Sans Serif'
    Font.Style = []
    ParentColor = False
    ParentFont = False
    TabOrder = 3
    object EzCapCamera1: TEzCapCamera
      Left = 2
      Top = 22
      Width = 357
      Height = 297
      Align = alClient
      Caption = 'Camera1'
      TabOrder = 0
    end
  end
  object GroupBox2: TGroupBox
    Left = 368
    Top = 0
    Width = 361
    Height = 321
    Caption = #20108#20540#21270#24433#20687
    Color = clBtnFace
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clWindowText
    Font.Height = -16
    Font.Name = 'MS Sans Serif'
    Font.Style = []
    ParentColor = False
    ParentFont = False
    TabOrder = 4
    object Image2: TImage
      Left = 2
      Top = 22
      Width = 357
      Height = 297
      Align = alClient
    end
  end
  object Button4: TButton
    Left = 88
    Top = 368
    Width = 81
    Height = 25
    Caption = #35373#23450#25885#24433#27231
    Enabled = False
    TabOrder = 5
    OnClick = Button4Click
  end
  object ScrollBar1: TScrollBar
    Left = 264
    Top = 336
    Width = 225
    Height = 17
    Max = 255
    PageSize = 0
    Position = 80
    TabOrder = 6
    OnChange = ScrollBar1Change
  end
  object Edit1: TEdit
    Left = 496
    Top = 336
    Width = 41
    Height = 21
    TabOrder = 7
    OnChange = Edit1Change
  end
  object Button5: TButton
    Left = 632
    Top = 352
    Width = 97
    Height = 41
    Caption = #32080#26463#31243#24335
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clWindowText
    Font.Height = -13
    Font.Name = 'MS Sans Serif'
    Font.Style = [fsBold]
    ParentFont = False
    TabOrder = 8
    OnClick = Button5Click
  end
  object Timer1: TTimer
    Enabled = False
    OnTimer = Timer1Timer
  end
  object Timer2: TTimer
    Enabled = False
    Interval = 2000
    OnTimer = Timer2Timer
  end
end
