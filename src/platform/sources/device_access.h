// Reading a block device without running the program as root. Reading a disk needs root or the
// device's group (`disk`); the desktop program never runs as root. Instead a small helper,
// kestrex-open-device, is started through polkit's pkexec: it checks the one path it is given,
// opens that block device read-only and hands the open descriptor back over a socket, then
// ends. The program keeps running as the user and reads through the descriptor it was given.
//
// The helper's standard output is the socket (pkexec closes every descriptor above 2 before it
// starts the helper). It sends exactly one message: "OK" with the descriptor attached, or the
// reason it refused, as text, with none.
#pragma once

#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kOpenDeviceHelperName = "kestrex-open-device";
inline constexpr const char* kOpenDeviceAction = "org.kestrex.open-device";
// Where polkit reads action files from (its own data folder, whatever our prefix is).
inline constexpr const char* kPolkitActionsFolder = "/usr/share/polkit-1/actions";

// The helper's side. Opens `path` for reading after checking it: an absolute path of at most
// PATH_MAX bytes, no "." or ".." component, a block device both before it is opened and after
// (the same one), the last component never followed as a symbolic link. `allowRegularFiles`
// also takes a regular file; only the test build of the helper sets it. Returns the descriptor,
// or -1 and why not.
// The path with every link, "." and ".." resolved; empty when it does not lead anywhere.
std::string CanonicalPath(const std::string& path);
// The first line of a small system file (under /sys), without the blanks the kernel pads some
// values with; empty when there is none.
std::string SystemFileLine(const std::string& path);

int OpenCheckedDevice(const std::string& path, bool allowRegularFiles, std::string* why);

// The helper's side: sends `fd` over `socket`, or, when fd < 0, the refusal text. False when
// the message could not be sent.
bool SendDescriptor(int socket, int fd, const std::string& refusal);

// The program's side: starts `command` (a program and its arguments; `path` is added as the
// last argument) with a socket as its standard output, takes the one descriptor it sends and
// checks it: the very file `path` names, opened read-only. Returns the descriptor (close-on-exec),
// or -1 and why not (the helper's refusal, or what went wrong on the way).
int ReceiveDescriptorFrom(const std::vector<std::string>& command, const std::string& path, std::string* why);

// The command that asks for the right to read a device: pkexec and the helper installed beside
// this program ("../lib/kestrex" from its folder, or its own folder), when pkexec is there and
// polkit's action file names that helper. Empty otherwise.
std::vector<std::string> OpenDeviceCommand();

// The program's side, after opening the block device `path` failed with `openError` (EACCES
// or EPERM): asks through pkexec and the helper when they are installed. Returns the
// descriptor, or -1 and why, with how to get the right to read the device.
int OpenDeviceWithRights(const std::string& path, int openError, std::string* why);

}  // namespace platform
