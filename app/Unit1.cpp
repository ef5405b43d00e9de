#include "Unit1.h"

#include <memory>

#include "ThresholdCut.h"
#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(TComponent* Owner) : TForm(Owner) { CreateFromLayout(Bindings()); }

// What the stored layout may name: the form's fields and its handlers.
TForm::TFormBindings TForm1::Bindings() {
    return TFormBindings{
        "TForm1",
        {Field("Button1", Button1), Field("Button2", Button2), Field("Button3", Button3), Field("Timer1", Timer1),
         Field("GroupBox1", GroupBox1), Field("EzCapCamera1", EzCapCamera1), Field("GroupBox2", GroupBox2), Field("Button4", Button4),
         Field("Image1", Image1), Field("Image2", Image2), Field("ScrollBar1", ScrollBar1), Field("Label1", Label1), Field("Edit1", Edit1),
         Field("Timer2", Timer2), Field("Button5", Button5)},
        {Method("Button1Click", this, &TForm1::Button1Click), Method("Button2Click", this, &TForm1::Button2Click),
         Method("Button3Click", this, &TForm1::Button3Click), Method("Timer1Timer", this, &TForm1::Timer1Timer),
         Method("Button4Click", this, &TForm1::Button4Click), Method("Button5Click", this, &TForm1::Button5Click),
         Method("Timer2Timer", this, &TForm1::Timer2Timer), Method("ScrollBar1Change", this, &TForm1::ScrollBar1Change),
         Method("FormCreate", this, &TForm1::FormCreate), Method("Edit1Change", this, &TForm1::Edit1Change)},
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

// BMP
void TForm1::Button3Click(TObject*) { EzCapCamera1->CapBmpPic("1.bmp"); }

void TForm1::Timer1Timer(TObject*) { EzCapCamera1->CapBmpPic("2.bmp"); }

// The threshold tick: the latest snapshot, cut into black and white.
void TForm1::Timer2Timer(TObject*) {
    Image1->Picture()->LoadFromFile("2.bmp");
    if (Image1->Picture()->Bitmap()->Empty()) {
        // "請載入圖檔!!" (please load an image file), in code page 950.
        ShowMessage("\xBD\xD0\xB8\xFC\xA4\x4A\xB9\xCF\xC0\xC9!!");
    }
    auto work = std::make_unique<TBitmap>();  // released on every path
    const int threshold = ScrollBar1->Position();
    Edit1->SetText(IntToStr(ScrollBar1->Position()));
    work->Assign(*Image1->Picture()->Bitmap());
    work->SetPixelFormat(pf24bit);
    // Row by row, top first; CutRow is held to the plain formula of Luminance.h.
    for (int r = 0; r < work->Height(); ++r) CutRow(work->ScanLine(r), work->Width(), threshold);
    Image2->Picture()->Assign(work.get());
}

void TForm1::ScrollBar1Change(TObject*) { Edit1->SetText(IntToStr(ScrollBar1->Position())); }

void TForm1::FormCreate(TObject*) { Edit1->SetText(IntToStr(ScrollBar1->Position())); }

void TForm1::Edit1Change(TObject*) { ScrollBar1->SetPosition(StrToInt(Edit1->Text())); }
