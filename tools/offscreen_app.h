// The Qt GUI application that fonts and painting need, without a display
// (the offscreen platform unless QT_QPA_PLATFORM says otherwise).
#pragma once

#include <QGuiApplication>

#include <memory>

namespace quillfen::records::tool {

std::unique_ptr<QGuiApplication> offscreen_application();

}  // namespace quillfen::records::tool
