#pragma once

#include <QByteArray>
#include <QSize>

namespace intake {

// How many bytes of a file jpegFrameSize() is given at most: its frame header follows the
// application segments (Exif, colour profiles, previews), each at most 64 KiB, and a file whose
// header lies further in is simply not looked at.
constexpr int kJpegHeadBytes = 256 * 1024;

// The stored size that the frame header of a JPEG gives, from the first bytes of the file, read
// without decoding anything (the window decides with it whether a reduced decode is worth a
// process of its own; the decoding process judges the file again for itself). Invalid when the
// bytes do not start a JPEG, break off, or reach image data before a frame header, and when
// the header leaves the height to be learnt from the image data.
QSize jpegFrameSize(const QByteArray &head);

} // namespace intake
