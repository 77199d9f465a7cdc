#pragma once

#include <QIcon>
#include <QWidget>
#include <memory>
#include <string_view>

namespace quorvin {

// The client's windows in their design state: every control carries the object name
// the logic uses and its simplified Chinese design text. Each call makes a new, hidden,
// top-level window.
std::unique_ptr<QWidget> makemainform();      // Tfrmmain
std::unique_ptr<QWidget> makeloginform();     // Tfrmlogin
std::unique_ptr<QWidget> makespeedform();     // TForm1, speed test
std::unique_ptr<QWidget> makeregisterform();  // TForm2
std::unique_ptr<QWidget> makerechargeform();  // TForm3
std::unique_ptr<QWidget> makepasswordform();  // TForm4
std::unique_ptr<QWidget> makeupdateform();    // TForm6
std::unique_ptr<QWidget> makesettingsform();  // TForm7

// The window of a form name; null for a name the client does not have.
std::unique_ptr<QWidget> makeform(std::string_view name);

// Dynamic properties the view reads from a window or a control.
inline constexpr const char* cancelproperty = "cancelbutton";  // a button: Esc clicks it
inline constexpr const char* centredproperty = "centred";      // a window: centred at first show

// The application's icon, drawn so that nothing has to be installed.
QIcon appicon();

}  // namespace quorvin
