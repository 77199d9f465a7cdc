#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

namespace quorvin {

// Small makers for the windows' controls: each gets its object name and design text.
QLabel* namedlabel(const char* name, const char* text);
QPushButton* namedbutton(const char* name, const char* text);
QLineEdit* namededit(const char* name, bool masked = false);

// A dialog-like top-level window with a fixed size, a title and a close box.
std::unique_ptr<QDialog> makedialog(const char* name, const char* caption, int width, int height);

}  // namespace quorvin
