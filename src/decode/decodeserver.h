#pragma once

#include "decode/decodeprotocol.h"

namespace intake {

// One request as the decoding process takes it from descriptor 3: the header, whose size and
// magic are checked, and the two descriptors it brings (the picture, the memory file for its
// pixels), or false when the message is anything else.
struct ReceivedRequest
{
    DecodeRequest header;
    int picture = -1;
    int pixels = -1;
};
bool receiveRequest(ReceivedRequest &request);

// The decoding process's whole life: it loads the image plugins, shuts itself in (see
// decodesandbox.cpp), then waits on descriptor 3 for one picture, decodes it and answers.
// With "--fork" it waits instead for requests to fork a process for each picture, which shuts
// itself in and serves as above (see decodezygote.h).
// With "--try-open PATH" it shuts itself in and then tries to open PATH, to read and then to
// write: the check that the shutting in holds. Status 0 when the file could be read; else
// the process is ended by the second open.
int runDecoder(int argc, char **argv);

} // namespace intake
