object Form1: TForm1
  object GroupBox1: TGroupBox
    object Camera1: TEzCapCamera
      SelectCameraMode = PreviewMode
    end
  end
  OnCreate = FormCreate
end
