#pragma once
// When a carved picture or video was taken, as its own metadata says, and
// naming the file after it ("IMG_20240504_101500.jpg"). Pictures: the Exif
// DateTimeOriginal of a JPEG (its APP1 segment) or of a HEIC (its Exif item);
// videos: the creation time in the movie header ("mvhd") of an MP4, MOV or
// 3GP. Every read is bounded by the bytes given; damaged metadata gives no
// date, never a wrong read.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantorell {

struct CaptureDate {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The DateTimeOriginal of a TIFF block (the Exif data after "Exif\0\0").
std::optional<CaptureDate> ExifDateTimeOriginal(std::span<const std::uint8_t> tiff);
// The Exif date of a JPEG or HEIC file's first bytes (its start up to the
// Exif block); nothing when they hold none.
std::optional<CaptureDate> PictureCaptureDate(std::span<const std::uint8_t> bytes);
// The creation time of an ISO media file's movie header, in local time; the
// reader gives the bytes at an offset (as many as it has).
using ByteReader = std::function<std::size_t(std::uint64_t offset, std::uint8_t* into, std::size_t bytes)>;
std::optional<CaptureDate> MovieCaptureDate(const ByteReader& read, std::uint64_t fileSize);
// The date of a carved file on disk, by its content (JPEG, HEIC, MP4/MOV/3GP).
std::optional<CaptureDate> FileCaptureDate(const std::string& path);

// "IMG_20240504_101500" (pictures) or "VID_20240504_101500" (videos).
std::string CaptureDateStem(const CaptureDate& date, bool video);

// Renames a carved file after its capture date, in its folder, keeping its
// extension; on a clash the name is numbered ("IMG_20240504_101500_1.jpg").
// An existing file is never replaced. The new path, or nothing when the file
// holds no date (it keeps its name) or cannot be renamed.
std::optional<std::string> RenameByCaptureDate(const std::string& path);

}  // namespace vantorell
