#include "Unit1.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(TComponent* Owner) : TForm(Owner) { CreateFromLayout(Bindings()); }

// What the stored layout may name: the form's fields and its handlers.
TForm::TFormBindings TForm1::Bindings() {
    return TFormBindings{
        "TForm1",
        {Field("Button1", Button1), Field("Button2", Button2), Field("Button3", Button3), Field("Timer1", Timer1),
         Field("GroupBox1", GroupBox1), Field("EzCapCamera1", EzCapCamera1), Field("GroupBox2", GroupBox2),
         Field("Button4", Button4), Field("Image1", Image1), Field("Image2", Image2), Field("ScrollBar1", ScrollBar1),
         Field("Label1", Label1), Field("Edit1", Edit1), Field("Timer2", Timer2), Field("Button5", Button5)},
        {Method("Button1Click", this, &TForm1::Button1Click), Method("Button2Click", this, &TForm1::Button2Click),
         Method("Button4Click", this, &TForm1::Button4Click), Method("Button5Click", this, &TForm1::Button5Click)},
    };
}

// 開啟 (open)
void TForm1::Button1Click(TObject*) {
    Button1->SetEnabled(false);
    EzCapCamera1->CameraDisplay();
    Image2->SetVisible(true);
    Timer1->SetEnabled(true);
    Timer2->SetEnabled(true);
    Button4->SetEnabled(true);
}

// 關閉 (close)
void TForm1::Button2Click(TObject*) {
    Button1->SetEnabled(true);
    Timer1->SetEnabled(false);
    Timer2->SetEnabled(false);
    Image2->SetVisible(false);
    Button4->SetEnabled(false);
    EzCapCamera1->CameraClose();
}

// 設定攝影機 (set up camera)
void TForm1::Button4Click(TObject*) { EzCapCamera1->VideoSourceDlg(); }

// 結束程式 (exit program)
void TForm1::Button5Click(TObject*) { Close(); }
