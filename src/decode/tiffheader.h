#pragma once

class QIODevice;

namespace intake {

// Reads from the start of a random-access device and leaves its position undefined.

// True when every image of a TIFF file can be decoded without a working buffer larger than the
// picture allowed by the pixel limit: one tile or strip of stored samples is read whole, and a
// header may declare a tile far larger than the image or thousands of samples a pixel. The
// sizes are libtiff's own, as the decoder is libtiff: it reads its fields whatever their type
// and whichever of a repeated field it keeps, as it will when decoding.
bool tiffBuffersFit(QIODevice *device);

} // namespace intake
