#pragma once

#include "Platform/Files.hpp"
#include "Platform/Process.hpp"

// The parts of a confined run that the parent prepares before its fork and the child applies to
// itself before exec.
namespace Platform::Process::detail {

// A Landlock rule set that lets a program read and run what lies below the confinement's
// readable paths and also write below its writable ones: a close-on-exec descriptor the caller
// closes, or -1 where the kernel has no Landlock.
[[nodiscard]] int fileRules(const Confinement& confinement);

// Runs in the child between fork and exec, async-signal-safe: no new privileges, the file rules
// when `fileRules` holds one, then the socket filter. False when a step fails.
[[nodiscard]] bool confineSelf(int fileRules) noexcept;

} // namespace Platform::Process::detail
