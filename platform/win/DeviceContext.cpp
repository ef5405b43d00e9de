#include "win/DeviceContext.h"

#include <QWidget>
#include <cstdint>
#include <map>

#include "win/Window.h"

namespace win {
namespace {

// Live device contexts and the window each belongs to; handle values are not reused.
struct ContextTable {
    std::map<std::uintptr_t, HWND> contexts;
    std::uintptr_t next = 0x10000;
};

ContextTable& Contexts() {
    static ContextTable table;
    return table;
}

}  // namespace

QImage ReadDeviceContext(HDC dc) {
    auto& contexts = Contexts().contexts;
    auto it = contexts.find(reinterpret_cast<std::uintptr_t>(dc));
    if (it == contexts.end()) return QImage();
    Window* window = FromHandle(it->second);
    if (!window || !window->Widget()) return QImage();
    // Rendered with its children, so a capture window's picture is in it, at
    // the logical size: one pixel per logical pixel whatever the screen's scale.
    QWidget* widget = window->Widget();
    QImage image(widget->size(), QImage::Format_RGB32);
    if (image.isNull()) return QImage();
    image.fill(widget->palette().color(widget->backgroundRole()));
    widget->render(&image);
    return image;
}

}  // namespace win

HDC GetDC(HWND window) {
    if (!win::FromHandle(window)) return nullptr;
    auto& table = win::Contexts();
    const std::uintptr_t key = table.next;
    table.next += 4;
    table.contexts[key] = window;
    return reinterpret_cast<HDC>(key);
}

int ReleaseDC(HWND window, HDC dc) {
    auto& contexts = win::Contexts().contexts;
    auto it = contexts.find(reinterpret_cast<std::uintptr_t>(dc));
    if (it == contexts.end() || it->second != window) return 0;
    contexts.erase(it);
    return 1;
}
