/*
 * Declares the main form, with its controls as public pointers and its event handlers. The
 * constructor ties them by name to the stored layout through Bindings. Form1 holds the instance
 * the entry routine creates.
 */
#pragma once

#include "EzCapCamera.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

class TForm1 : public TForm {
public:
    TButton* Button1;
    TButton* Button2;
    TButton* Button3;
    TTimer* Timer1;
    TGroupBox* GroupBox1;
    TEzCapCamera* EzCapCamera1;
    TGroupBox* GroupBox2;
    TButton* Button4;
    TImage* Image1;
    TImage* Image2;
    TScrollBar* ScrollBar1;
    TLabel* Label1;
    TEdit* Edit1;
    TTimer* Timer2;
    TButton* Button5;

    void Button1Click(TObject* Sender);
    void Button2Click(TObject* Sender);
    void Button3Click(TObject* Sender);
    void Timer1Timer(TObject* Sender);
    void Button4Click(TObject* Sender);
    void Button5Click(TObject* Sender);
    void Timer2Timer(TObject* Sender);
    void ScrollBar1Change(TObject* Sender);
    void FormCreate(TObject* Sender);
    void Edit1Change(TObject* Sender);

    explicit TForm1(TComponent* Owner);

private:
    /* Each name listed here must match the layout's; the constructor passes the result to
       CreateFromLayout. */
    TFormBindings Bindings();
};

extern TForm1* Form1;
