#pragma once
// The copy loop of every extractor: a file's extents (runs of sectors on the
// device, sparse runs, runs that read as zeros) written to the output file,
// bounded by the file's size and by its volume.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/Result.h"
#include "fsrecovery/Extents.h"
#include "fsrecovery/VolumeParams.h"
#include "storage/SectorSource.h"

namespace vantorell {

class DirectReader;
class OutputFile;
struct ExtractResult;

// Why a copy ended.
enum class CopyEnd {
    Done,           // `size` bytes were written
    RunsEnded,      // the runs hold fewer bytes than `size`
    PastVolume,     // a Data run reaches past the volume: the part inside it was written
    ZerosPastVolume,// the sparse and zero-filled runs hold more than the volume could
    Stopped,
    Skipped,
    WriteFailed,
};

struct CopyOutcome {
    CopyEnd end = CopyEnd::Done;
    std::uint64_t written = 0;
    std::uint64_t unreadableSectors = 0;  // written as zeros
    Error writeError;                     // WriteFailed
};

enum class CopyStop { None, Stop, Skip };

struct CopyHooks {
    // Told the bytes written so far after every piece.
    std::function<void(std::uint64_t written)> progress;
    // Asked before every piece.
    std::function<CopyStop()> stop;
};

// Writes the first `size` bytes of the file the runs describe. Data is read
// in large pieces, a failed read again in smaller ones, so that only
// unreadable sectors become zeros (counted). Nothing outside `volume` is read:
// a run reaching past it ends the file there. Sparse and zero-filled runs
// together never write more zeros than the volume holds.
CopyOutcome CopyExtents(DirectReader& source, const ExtentList& extents, std::uint64_t size, SectorRange volume,
                        OutputFile& file, const CopyHooks& hooks = {});

// What CopyExtents will write of the runs, worked out without reading: the
// bytes and how the copy ends (Done, RunsEnded, PastVolume or
// ZerosPastVolume; unreadable sectors are written as zeros and count).
CopyOutcome MeasureExtents(const ExtentList& extents, std::uint64_t size, SectorRange volume);

// The outcome in an extractor's result: Truncated for a file that ends at the
// volume's end or its runs' end (with `runsEndedText` before the byte
// counts), Stopped or SkippedByUser, and the counted unreadable sectors. A
// failed write is left to the extractor (WriteFailed).
void ReportCopy(const CopyOutcome& copied, std::uint64_t size, const std::string& runsEndedText,
                ExtractResult& result);

}  // namespace vantorell
