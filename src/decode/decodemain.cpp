#include "decode/decodeserver.h"

// The decoding process of Roundelry, started by the program itself (see decodechild.h).
int main(int argc, char **argv)
{
    return intake::runDecoder(argc, argv);
}
