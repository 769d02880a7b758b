#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Child processes of the helper: other programs run on the user's behalf.
namespace Platform::Process {

// Starts the program (an absolute path, no search) with the arguments, its standard streams on
// /dev/null and no other descriptor of ours, and waits until it exits. The exit status is not
// read; false when the program could not be started.
bool runAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments);

} // namespace Platform::Process
