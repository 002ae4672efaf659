#pragma once

namespace intake {

// Loads every image plugin the guard admits, with the libraries they pull in, and opens the
// font the SVG renderer draws text with: once shut in, the process can open nothing more.
void loadDecoderPlugins();

// The shutting in: limits on memory, time, file size and descriptors, Landlock where the kernel
// has it, then the system-call filter. False when the filter could not be set. Tests' own
// decoders call it to try what it forbids; only they pass landlock false, to meet the filter
// as a kernel without Landlock would.
bool shutDecoderIn(bool landlock = true);

} // namespace intake
