#pragma once
// The walkers of each format family, made through the table in
// FormatEnds.cpp: one file per family beside this header.
#include <memory>

#include "carving/formats/FormatWalker.h"

namespace vantorell {

// Jpeg.cpp
std::unique_ptr<FormatWalker> MakeJpegWalker();
// Pictures.cpp
std::unique_ptr<FormatWalker> MakePngWalker();
std::unique_ptr<FormatWalker> MakeGifWalker();
std::unique_ptr<FormatWalker> MakeBmpWalker();
// Chunks.cpp: RIFF (WebP, AVI, WAV) and IFF (AIFF, DjVu)
std::unique_ptr<FormatWalker> MakeRiffWalker();
std::unique_ptr<FormatWalker> MakeAiffWalker();
std::unique_ptr<FormatWalker> MakeDjvuWalker();
// IsoBoxes.cpp: MP4, MOV, 3GP, HEIC, AVIF, CR3; JPEG 2000
std::unique_ptr<FormatWalker> MakeIsoBoxWalker();
std::unique_ptr<FormatWalker> MakeJpeg2000Walker();
// Ebml.cpp: Matroska, WebM
std::unique_ptr<FormatWalker> MakeEbmlWalker();
// Audio.cpp
std::unique_ptr<FormatWalker> MakeFlacWalker();
std::unique_ptr<FormatWalker> MakeOggWalker();
std::unique_ptr<FormatWalker> MakeMp3Walker();
std::unique_ptr<FormatWalker> MakeMidiWalker();
// Pdf.cpp
std::unique_ptr<FormatWalker> MakePdfWalker();
std::unique_ptr<FormatWalker> MakePostScriptWalker();
// Archives.cpp
std::unique_ptr<FormatWalker> MakeZipWalker();
std::unique_ptr<FormatWalker> MakeRarWalker();
std::unique_ptr<FormatWalker> MakeSevenZipWalker();
std::unique_ptr<FormatWalker> MakeTarWalker();
std::unique_ptr<FormatWalker> MakeCabWalker();
std::unique_ptr<FormatWalker> MakeGzipWalker();
// Sqlite.cpp
std::unique_ptr<FormatWalker> MakeSqliteWalker();
// Streaming.cpp: ASF (Windows Media), FLV
std::unique_ptr<FormatWalker> MakeAsfWalker();
std::unique_ptr<FormatWalker> MakeFlvWalker();

}  // namespace vantorell
