#pragma once

namespace output {

// Side of the picture that follows the pointer during a drag-out, in pixels.
constexpr int kDragPictureSize = 70;

// Every written file is PNG, whatever its name; the dialog's choice gets this suffix unless
// it already ends so.
constexpr char kPngSuffix[] = ".png";
// Ends the dialog's suggested name and the drag-out file's name: space, hyphen, space.
constexpr char kTokenSuffix[] = " - token.png";
// Quick-saves go into this folder of the working directory.
constexpr char kQuickSaveFolder[] = "quicksave";
// Drag-out files live in a private folder of this pattern inside the temporary directory.
constexpr char kDragFolderTemplate[] = "roundelry-XXXXXX";

// The longest file name (one path component) that common file systems accept, in bytes.
constexpr int kMaxFileNameBytes = 255;
// Every write goes through a temporary file beside its target, named after it with up to this
// many bytes more (".XXXXXX"). Where the file system has unnamed temporary files, the write
// needs that name only to replace an existing file; elsewhere it needs it on every write. A
// name with no room for it can be written once and never replaced.
constexpr int kTemporaryNameExtraBytes = 7;
// The longest name safeFileName() makes, so that it leaves that room.
constexpr int kMaxWrittenNameBytes = kMaxFileNameBytes - kTemporaryNameExtraBytes;

} // namespace output
