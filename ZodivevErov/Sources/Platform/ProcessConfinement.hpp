#pragma once

#include "Platform/Files.hpp"
#include "Platform/Process.hpp"

// The parts of a confined run that the parent prepares before its fork and the child applies to
// itself before exec.
namespace Platform::Process::detail {

// The Landlock interface version the kernel offers; 0 without Landlock.
[[nodiscard]] long landlockVersion();

// The first version that keeps a program's abstract Unix sockets and signals inside its
// confinement.
inline constexpr long scopingVersion = 6;

// A Landlock rule set that lets a program read and run what lies below the confinement's
// readable paths and also write below its writable ones and, from `scopingVersion` on, neither
// connect to an abstract Unix socket nor signal a process outside it: a close-on-exec descriptor
// the caller closes, or -1 where the kernel has no Landlock.
[[nodiscard]] int landlockRules(const Confinement& confinement);

// Runs in the child between fork and exec, async-signal-safe: no new privileges, the Landlock
// rules when `rules` holds one, then the filter that refuses every socket call. False
// when a step fails.
[[nodiscard]] bool confineSelf(int rules) noexcept;

} // namespace Platform::Process::detail
