#pragma once

#include <QByteArray>

#include <functional>

namespace intake {

// True when an SVG document can be drawn without the drawing reaching outside it: it is
// well-formed XML whose root is an svg element with a size of its own (width and height in
// absolute units, or a viewBox) or none at all (neither width, height nor viewBox, so that the
// renderer sizes it), it names no style sheet, and no element refers to anything but the
// document itself.
// The toolkit's SVG renderer opens the file an <image> names, whatever it is (a named pipe,
// a picture too large to hold, a device), and decodes an embedded data: image by its content
// with every installed plugin; so an <image> must hold embedded data, and that data must
// pass embeddedImageLoads.
bool svgIsSelfContained(
    const QByteArray &document, const std::function<bool(const QByteArray &)> &embeddedImageLoads);

// The document a gzip stream holds, or a null array when the stream is broken, cut off, or
// would inflate to more than maxBytes: inflating stops there, and tooLarge, when given, is set.
QByteArray inflateGzip(const QByteArray &data, qint64 maxBytes, bool *tooLarge = nullptr);

} // namespace intake
