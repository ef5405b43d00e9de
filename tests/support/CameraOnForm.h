#pragma once

#include <memory>
#include <utility>

#include "EzCapCamera.h"
#include "vcl/Forms.h"

// A shown bare form with one camera component on it, as a program embeds the
// component; the form owns the camera.
inline std::pair<std::unique_ptr<TForm>, TEzCapCamera*> CameraOnBareForm(int width, int height) {
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 400, 300);
    auto* camera = new TEzCapCamera(form.get());
    camera->SetParent(form.get());
    camera->SetBounds(0, 0, width, height);
    form->Widget()->show();
    return {std::move(form), camera};
}
