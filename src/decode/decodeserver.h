#pragma once

namespace intake {

// The decoding process's whole life: it loads the image plugins, shuts itself in (see
// decodesandbox.cpp), then waits on descriptor 3 for one picture, decodes it and answers.
// With "--try-open PATH" it shuts itself in and then tries to open PATH, to read and then to
// write: the check that the shutting in holds. Status 0 when the file could be read; else
// the process is ended by the second open.
int runDecoder(int argc, char **argv);

} // namespace intake
