// "--probe-video" run as the real executable on files made by the ffmpeg command line. The
// timecode text must be what ffprobe reads from the same file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/process_run.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_dir.hpp"

namespace corvane::media {
namespace {

namespace fs = std::filesystem;
using corvane::testing::readFile;
using corvane::testing::TempDir;
using corvane::testing::writeFile;

constexpr const char* kCantRead =
    "This file can't be read. Use an MP4, MOV or MXF file from the camera.\n";

using CommandRun = corvane::testing::ProcessRun;
constexpr auto run = corvane::testing::runProcess;

CommandRun probe(const fs::path& path) {
  return run({CORVANE_EXECUTABLE, "--probe-video", path.string()});
}

// The report of a successful probe: exactly one JSON line, nothing on standard error.
nlohmann::json report(const fs::path& path) {
  const CommandRun r = probe(path);
  EXPECT_EQ(r.status, 0) << path << ": " << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(!r.out.empty() && r.out.find('\n') == r.out.size() - 1) << r.out;
  return nlohmann::json::parse(r.out, nullptr, false);
}

std::string ffprobeTimecode(const fs::path& path) {
  const std::string command =
      "ffprobe -v error -show_entries stream_tags=timecode "
      "-of default=nw=1:nk=1 '" +
      path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  std::string text = got ? line : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// QuickTime boxes of a whole file held in memory (32-bit sizes, as ffmpeg writes small files).
struct Box {
  std::string type;
  std::size_t payload;
  std::size_t end;
};
std::uint32_t be32(const std::string& s, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(s[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(s[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(s[at + 2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(s[at + 3])};
}
void putBe32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
std::vector<Box> children(const std::string& s, std::size_t begin, std::size_t end) {
  std::vector<Box> boxes;
  while (begin + 8 <= end) {
    const std::size_t size = be32(s, begin);
    if (size < 8 || begin + size > end) break;
    boxes.push_back({s.substr(begin + 4, 4), begin + 8, begin + size});
    begin += size;
  }
  return boxes;
}
std::optional<Box> child(const std::string& s, const Box& parent, const std::string& type) {
  for (const Box& b : children(s, parent.payload, parent.end)) {
    if (b.type == type) return b;
  }
  return std::nullopt;
}

// Turns the 'tmcd' track of a QuickTime file into a 'tc64' track whose one sample holds
// `frameNumber`: the description's subtype is changed, the sample grows to 8 bytes and moves to
// a box appended at the end of the file.
bool patchToTc64(const fs::path& from, const fs::path& to, std::int64_t frameNumber) {
  std::string file = readFile(from);
  const std::size_t sampleAt = file.size() + 8;
  for (const Box& top : children(file, 0, file.size())) {
    if (top.type != "moov") continue;
    for (const Box& trak : children(file, top.payload, top.end)) {
      if (trak.type != "trak") continue;
      std::optional<Box> stbl = child(file, trak, "mdia");
      if (stbl) stbl = child(file, *stbl, "minf");
      if (stbl) stbl = child(file, *stbl, "stbl");
      if (!stbl) continue;
      const auto stsd = child(file, *stbl, "stsd");
      if (!stsd || file.compare(stsd->payload + 12, 4, "tmcd") != 0) continue;
      const auto stsz = child(file, *stbl, "stsz");
      const auto stco = child(file, *stbl, "stco");
      if (!stsz || !stco) return false;
      file.replace(stsd->payload + 12, 4, "tc64");
      putBe32(file, stsz->payload + (be32(file, stsz->payload + 4) != 0 ? 4 : 12), 8);
      putBe32(file, stco->payload + 8, static_cast<std::uint32_t>(sampleAt));
      std::string sample(16, '\0');
      putBe32(sample, 0, 16);
      sample.replace(4, 4, "free");
      putBe32(sample, 8, static_cast<std::uint32_t>(static_cast<std::uint64_t>(frameNumber) >> 32));
      putBe32(sample, 12, static_cast<std::uint32_t>(frameNumber));
      writeFile(to, file + sample);
      return true;
    }
  }
  return false;
}

// The QuickTime box `type` among the children of `parent`, found along `path` from the top.
std::optional<Box> boxAt(const std::string& file, const std::vector<std::string>& path) {
  std::optional<Box> box = Box{"", 0, file.size()};
  for (const std::string& type : path) {
    box = child(file, *box, type);
    if (!box) return std::nullopt;
  }
  return box;
}

// Rewrites the first timecode track's sample description as some cameras write it: its flags,
// timescale, frame duration and number of frames.
bool patchTimecodeDescription(const fs::path& from, const fs::path& to, std::uint32_t flags,
                              std::uint32_t timescale, std::uint32_t frameDuration,
                              std::uint8_t quanta) {
  std::string file = readFile(from);
  const std::optional<Box> moov = boxAt(file, {"moov"});
  if (!moov) return false;
  for (const Box& trak : children(file, moov->payload, moov->end)) {
    if (trak.type != "trak") continue;
    std::optional<Box> box = trak;
    for (const char* type : {"mdia", "minf", "stbl", "stsd"}) {
      if (box) box = child(file, *box, type);
    }
    if (!box || file.compare(box->payload + 12, 4, "tmcd") != 0) continue;
    const std::size_t entry = box->payload + 8;
    putBe32(file, entry + 20, flags);
    putBe32(file, entry + 24, timescale);
    putBe32(file, entry + 28, frameDuration);
    file[entry + 32] = static_cast<char>(quanta);
    writeFile(to, file);
    return true;
  }
  return false;
}

// Gives a fragmented file a movie header duration and a movie extends header, as screen
// recorders write them. The mehd goes in front of the mvex's boxes and the udta box after the
// mvex gives up the room (it becomes a 'free' box), so no offset in the file moves.
bool patchMovieDurations(const fs::path& from, const fs::path& to, double movieSeconds,
                         double extendsSeconds) {
  std::string file = readFile(from);
  const std::optional<Box> mvhd = boxAt(file, {"moov", "mvhd"});
  const std::optional<Box> mvex = boxAt(file, {"moov", "mvex"});
  const std::optional<Box> udta = boxAt(file, {"moov", "udta"});
  if (!mvhd || !mvex || !udta || udta->payload != mvex->end + 8 || file[mvhd->payload] != 0) {
    return false;
  }
  const std::uint32_t timescale = be32(file, mvhd->payload + 12);
  putBe32(file, mvhd->payload + 16, static_cast<std::uint32_t>(movieSeconds * timescale));
  const std::size_t udtaSize = udta->end - (udta->payload - 8);
  std::string mehd(16, '\0');
  putBe32(mehd, 0, 16);
  mehd.replace(4, 4, "mehd");
  putBe32(mehd, 12, static_cast<std::uint32_t>(std::lround(extendsSeconds * timescale)));
  std::string free(udtaSize - 16, '\0');
  putBe32(free, 0, static_cast<std::uint32_t>(free.size()));
  free.replace(4, 4, "free");
  const std::size_t mvexStart = mvex->payload - 8;
  putBe32(file, mvexStart, be32(file, mvexStart) + 16);
  file = file.substr(0, mvex->payload) + mehd +
         file.substr(mvex->payload, mvex->end - mvex->payload) + free + file.substr(udta->end);
  writeFile(to, file);
  return true;
}

// Sets the channel count of the first audio sample description to `channels`, leaving the
// codec configuration as it is.
bool patchDescribedChannels(const fs::path& from, const fs::path& to, std::uint16_t channels) {
  std::string file = readFile(from);
  const std::size_t stsd = file.find("stsd");
  if (stsd == std::string::npos) return false;
  const std::size_t entry = stsd + 12;  // after the stsd's type, version, flags and count
  file[entry + 24] = static_cast<char>(channels >> 8);
  file[entry + 25] = static_cast<char>(channels);
  writeFile(to, file);
  return true;
}

// Renames the first sample description entry whose format is `from` to `to`.
bool patchSampleFormat(const fs::path& from, const fs::path& to, const std::string& format,
                       const std::string& renamed) {
  std::string file = readFile(from);
  const std::size_t stsd = file.find("stsd");
  const std::size_t entry = stsd == std::string::npos ? stsd : file.find(format, stsd);
  if (entry == std::string::npos) return false;
  file.replace(entry, 4, renamed);
  writeFile(to, file);
  return true;
}

// Gives the media data a 64-bit size: ffmpeg leaves an 8-byte 'wide' box before it for that,
// so the new header takes the same room and no offset moves.
bool widenMediaData(const fs::path& from, const fs::path& to) {
  std::string file = readFile(from);
  for (const Box& top : children(file, 0, file.size())) {
    if (top.type != "wide") continue;
    const std::size_t mdat = top.end;
    if (file.compare(mdat + 4, 4, "mdat") != 0) return false;
    const std::uint64_t size = be32(file, mdat) + 8;
    std::string header = std::string("\0\0\0\1mdat", 8);
    for (int i = 7; i >= 0; --i) header += static_cast<char>(size >> (8 * i));
    file.replace(top.end - 8, 16, header);
    writeFile(to, file);
    return true;
  }
  return false;
}

// The generated files, made once per build tree and shared by every test of this binary (and
// by the parallel runs of its tests: a finished set is moved into place in one rename).
class ProbeFiles : public ::testing::Test {
 protected:
  static fs::path dir() {
    static const fs::path made = make();
    return made;
  }

 private:
  static bool ffmpeg(const std::string& arguments, const fs::path& out) {
    const std::string command =
        "ffmpeg -nostdin -v error -y " + arguments + " '" + out.string() + "'";
    return std::system(command.c_str()) == 0;
  }

  // A layout of media_fixtures.py: from `in` to `out`, or written to `in` from the arguments.
  static bool fixture(const std::string& layout, const fs::path& in, const fs::path& out,
                      const std::string& arguments = "") {
    const std::string script = std::string(CORVANE_SOURCE_DIR) + "/tests/media/media_fixtures.py";
    const std::string command = "/usr/bin/python3 '" + script + "' " + layout + " '" + in.string() +
                                "' '" + out.string() + "' " + arguments;
    return std::system(command.c_str()) == 0;
  }
  static bool wavFixture(const fs::path& out, const std::string& arguments) {
    const std::string script = std::string(CORVANE_SOURCE_DIR) + "/tests/media/media_fixtures.py";
    const std::string command =
        "/usr/bin/python3 '" + script + "' bwav '" + out.string() + "' " + arguments;
    return std::system(command.c_str()) == 0;
  }

  static fs::path make() {
    const fs::path ready = fs::path(CORVANE_BINARY_DIR) / "tests" / "media" / "probe-files-v6";
    if (fs::exists(ready / "complete")) return ready;
    std::string pattern =
        (fs::path(CORVANE_BINARY_DIR) / "tests" / "media" / "probe-files-XXXXXX").string();
    fs::create_directories(ready.parent_path());
    if (mkdtemp(pattern.data()) == nullptr) return {};
    const fs::path work = pattern;
    const std::string video = "-f lavfi -i testsrc=size=64x48:duration=1:rate=";
    const std::string tone = " -f lavfi -i sine=duration=1:sample_rate=8000";
    const std::string small = " -c:v mpeg4 -c:a aac -b:a 16k";
    const std::string tone48 = " -f lavfi -i sine=duration=1:sample_rate=48000";
    bool ok =
        ffmpeg(video + "30000/1001" + tone + tone + tone +
                   " -map 0 -map 1 -map 2 -map 3 -ac:a:0 2 -ac:a:1 1 -ac:a:2 6 -timecode "
                   "01:00:00\\;00" +
                   small,
               work / "df2997.mov") &&
        ffmpeg(video + "30000/1001 -timecode 23:59:59\\;29" + small, work / "df2997-late.mov") &&
        ffmpeg(video + "60000/1001 -timecode 10:00:00\\;00" + small, work / "df5994.mov") &&
        ffmpeg(video + "25" + tone + " -ac 2 -timecode 23:59:59:24" + small, work / "nd25.mov") &&
        ffmpeg(video + "25 -timecode 01:00:00:00" + small, work / "nd25-hour.mov") &&
        ffmpeg(video + "24000/1001 -timecode 12:34:56:07" + small, work / "nd23976.mov") &&
        ffmpeg(video + "25" + small, work / "video-only.mp4") &&
        ffmpeg(tone.substr(1) + tone + " -map 0 -map 1 -ac:a:0 2 -c:a aac -b:a 16k",
               work / "audio-only.m4a") &&
        ffmpeg(tone.substr(1) + " -c:a pcm_s16le", work / "audio-only.wav") &&
        // WAVs of other sample formats: floats, an extensible format of six 24-bit channels
        // (read from the header), and A-law (left to FFmpeg).
        ffmpeg(tone.substr(1) + " -c:a pcm_f32le -ac 2", work / "float.wav") &&
        ffmpeg(tone.substr(1) + " -c:a pcm_s24le -ac 6", work / "extensible.wav") &&
        ffmpeg(tone.substr(1) + " -c:a pcm_alaw", work / "alaw.wav") &&
        ffmpeg(video + "25" + tone + " -timecode 01:00:00:00 -movflags +faststart" + small,
               work / "faststart.mov") &&
        patchToTc64(work / "nd25-hour.mov", work / "tc64.mov", 5000LL * 2160000 + 90000) &&
        // An action camera's timecode: 29 (59) frames stated beside a 29.97 (59.94) fps
        // frame duration, flags 2.
        ffmpeg(video + "30000/1001 -timecode 19:26:48:04" + small, work / "nd2997-cam.mov") &&
        patchTimecodeDescription(work / "nd2997-cam.mov", work / "action2997.mov", 2, 90000, 3003,
                                 29) &&
        ffmpeg(video + "60000/1001 -timecode 19:26:48:08" + small, work / "nd5994-cam.mov") &&
        patchTimecodeDescription(work / "nd5994-cam.mov", work / "action5994.mov", 2, 60000, 1001,
                                 59) &&
        // Fragmented files: 22.05 kHz mono AAC in one-second fragments after an empty moov,
        // then with a movie header of 15.0 s and a movie extends header of 16.35 s; video with
        // a fragment per keyframe, after an empty moov and after a moov holding the first.
        ffmpeg(
            "-f lavfi -i sine=duration=16.3:sample_rate=22050 -c:a aac -b:a 16k "
            "-movflags empty_moov -frag_duration 1000000",
            work / "frag-audio.mp4") &&
        patchMovieDurations(work / "frag-audio.mp4", work / "frag-mehd.mp4", 15.0, 16.35) &&
        ffmpeg(video + "25" + tone + small + " -g 10 -movflags frag_keyframe+empty_moov",
               work / "frag-keyframe.mp4") &&
        ffmpeg(video + "25" + tone + small + " -g 10 -movflags frag_keyframe",
               work / "frag-moov.mov") &&
        ffmpeg(video + "25 -timecode 01:00:00:00" + small +
                   " -g 10 -movflags frag_keyframe+empty_moov",
               work / "frag-timecode.mov") &&
        // Mono FLAC and Opus whose sample descriptions say 2 channels.
        ffmpeg(tone.substr(1) + " -c:a flac -strict -2", work / "flac.mp4") &&
        patchDescribedChannels(work / "flac.mp4", work / "flac-described-2.mp4", 2) &&
        ffmpeg("-f lavfi -i sine=duration=1:sample_rate=48000 -c:a libopus -b:a 16k -strict -2",
               work / "opus.mp4") &&
        patchDescribedChannels(work / "opus.mp4", work / "opus-described-2.mp4", 2);
    // MXF: OP1a with a drop-frame timecode, picture and two sound tracks; OP-Atom sound with a
    // timecode; the OP-Atom file relaid as an editor writes it, its source clip 520595 frames
    // into a tape package whose timecode starts at 216 frames at 24; that file cut off after
    // its header metadata; and one whose tracks hold data only.
    ok = ok &&
         ffmpeg(video + "30000/1001" + tone48 + tone48 +
                    " -map 0 -map 1 -map 2 -ac:a:0 2 -c:v mpeg2video -c:a pcm_s16le "
                    "-timecode 01:00:00\\;00",
                work / "op1a.mxf") &&
         ffmpeg(tone48.substr(1) + " -c:a pcm_s16le -timecode 01:00:00:00 -f mxf_opatom",
                work / "opatom.mxf") &&
         fixture("avid-opatom", work / "opatom.mxf", work / "avid.mxf") &&
         fixture("header-only", work / "avid.mxf", work / "avid-header.mxf") &&
         fixture("data-only", work / "opatom.mxf", work / "data-only.mxf") &&
         // Broadcast WAVs: a field recorder's time reference with an iXML rate, without a
         // rate, without a bext chunk, and as RF64 and BW64.
         wavFixture(work / "recorder.wav", "48000 2 1 2190940753 24000/1001 NDF") &&
         wavFixture(work / "no-rate.wav", "48000 1 1 3094800000") &&
         wavFixture(work / "no-bext.wav", "48000 1 1") &&
         wavFixture(work / "rf64.wav", "48000 2 1 2190940753 25/1 NDF --form RF64") &&
         wavFixture(work / "bw64.wav", "48000 2 1 2190940753 30000/1001 DF --form BW64");
    ok = ok &&
         // Layouts whose reading the probe's own readers must follow as FFmpeg does: B-frames
         // behind an edit list, video that starts late, two audio tracks with the movie header
         // first, ALAC in QuickTime (in a wave box) and MP4, PCM descriptions of every kind, an
         // AAC configuration of channel configuration 0, an MP4 PCM entry the demuxer does not
         // know (its channels come from the entry), and a 64-bit media data size.
         ffmpeg(video + "30000/1001" + tone + " -c:v libx264 -bf 2 -c:a aac -b:a 16k",
                work / "bframes.mp4") &&
         ffmpeg(video + "30000/1001" + tone + " -c:v libx264 -bf 2 -c:a aac -b:a 16k",
                work / "bframes.mov") &&
         ffmpeg("-itsoffset 0.5 " + video + "25" + tone + small, work / "late-video.mov") &&
         ffmpeg(video + "25" + tone + tone +
                    " -map 0 -map 1 -map 2 -ac:a:0 2 -timecode 01:00:00:00" + small +
                    " -movflags +faststart",
                work / "two-audio-faststart.mov") &&
         ffmpeg(tone.substr(1) + " -c:a alac -ac 2", work / "alac.mov") &&
         ffmpeg(tone.substr(1) + " -c:a alac", work / "alac.m4a") &&
         ffmpeg(tone.substr(1) + " -c:a pcm_s16le -ac 2", work / "pcm-s16le.mov") &&
         ffmpeg(tone.substr(1) + " -c:a pcm_s24be -ac 2", work / "pcm-s24be.mov") &&
         ffmpeg(tone.substr(1) + " -c:a pcm_s32le", work / "pcm-s32le.mov") &&
         ffmpeg(tone.substr(1) + " -c:a pcm_f32be", work / "pcm-f32be.mov") &&
         ffmpeg(tone.substr(1) + " -c:a pcm_f64le -ac 2", work / "pcm-f64le.mov") &&
         ffmpeg(tone.substr(1) + " -c:a pcm_u8", work / "pcm-u8.mov") &&
         ffmpeg(tone.substr(1) + " -c:a aac -b:a 16k -aac_pce 1 -ac 2", work / "aac-pce.m4a") &&
         patchSampleFormat(work / "pcm-s16le.mov", work / "ipcm.mov", "sowt", "ipcm") &&
         ffmpeg(video + "25" + tone + " -c:v mpeg4 -c:a pcm_s16le", work / "wide-source.mov") &&
         widenMediaData(work / "wide-source.mov", work / "wide-mdat.mov");
    if (!ok) return {};
    writeFile(work / "notes.txt", "not a video\n");
    writeFile(work / "empty.mov", "");
    fs::create_directory(work / "folder.mov");
    const std::string whole = readFile(work / "df2997.mov");
    writeFile(work / "truncated.mov", whole.substr(0, whole.size() / 2));
    // Header first, samples cut off: the tracks are there, their data is not.
    const std::string faststart = readFile(work / "faststart.mov");
    writeFile(work / "faststart-cut.mov", faststart.substr(0, faststart.size() * 3 / 5));
    writeFile(work / "faststart-header.mov", faststart.substr(0, faststart.find("mdat") + 4));
    // The same stripped file with an XMP start timecode, in a top-level box and in moov/udta.
    if (!fixture("xmp", work / "faststart-header.mov", work / "xmp-uuid.mov",
                 "2997DropTimecode 10:00:00\\;00") ||
        !fixture("xmp", work / "faststart-header.mov", work / "xmp-udta.mov",
                 "25Timecode 12:34:56:07 --place udta --form elements")) {
      return {};
    }
    std::string scrambled = whole;  // the header boxes overwritten with bytes of a pattern
    const std::size_t moov = scrambled.find("moov");
    for (std::size_t i = moov + 60; i < scrambled.size(); i += 7)
      scrambled[i] = static_cast<char>(i * 31);
    writeFile(work / "scrambled.mov", scrambled);
    writeFile(work / "complete", "");
    std::error_code raced;
    fs::rename(work, ready, raced);
    if (raced) fs::remove_all(work, raced);  // another run finished first: use its files
    return fs::exists(ready / "complete") ? ready : fs::path();
  }
};

TEST_F(ProbeFiles, TimecodesMatchFfprobe) {
  ASSERT_FALSE(dir().empty()) << "could not generate the media files";
  struct Case {
    const char* file;
    const char* text;
    std::int64_t frameNumber;
    double frameSeconds;
    bool dropFrame;
  };
  const Case cases[] = {
      {"df2997.mov", "01:00:00;00", 107892, 1001.0 / 30000, true},
      {"df2997-late.mov", "23:59:59;29", 144 * 17982 - 1, 1001.0 / 30000, true},
      {"df5994.mov", "10:00:00;00", 60 * 35964, 1001.0 / 60000, true},
      {"nd25.mov", "23:59:59:24", 2159999, 1.0 / 25, false},
      {"nd23976.mov", "12:34:56:07", 1087111, 1001.0 / 24000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = dir() / c.file;
    EXPECT_EQ(ffprobeTimecode(path), c.text);
    const nlohmann::json r = report(path);
    ASSERT_TRUE(r["timecode"].is_object()) << r.dump();
    EXPECT_EQ(r["timecode"]["text"], ffprobeTimecode(path));
    EXPECT_EQ(r["timecode"]["drop_frame"], c.dropFrame);
    EXPECT_NEAR(r["timecode"]["fps"].get<double>(), 1 / c.frameSeconds, 1e-9);
    EXPECT_NEAR(r["timecode"]["seconds"].get<double>(),
                static_cast<double>(c.frameNumber) * c.frameSeconds, 1e-6);
    const float nominal = static_cast<float>(1 / c.frameSeconds);
    EXPECT_EQ(r["fps"].get<double>(), static_cast<double>(nominal));
    EXPECT_EQ(r["has_video"], true);
    EXPECT_EQ(r["video_start"].get<double>(), 0);
    EXPECT_NEAR(r["duration"].get<double>(), 1, 0.1);
  }
}

double ffprobeDuration(const fs::path& path) {
  const std::string command =
      "ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + path.string() +
      "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return NAN;
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  return got ? std::strtod(line, nullptr) : NAN;
}

TEST_F(ProbeFiles, CountsTheRoundedFrameRateWhenTheCameraStatesOneFrameLess) {
  ASSERT_FALSE(dir().empty());
  struct Case {
    const char* file;
    const char* text;
    double fps;
    std::int64_t frameNumber;
  };
  const Case cases[] = {
      {"action2997.mov", "19:26:48:04", 30000.0 / 1001, 2100244},
      {"action5994.mov", "19:26:48:08", 60000.0 / 1001, 4200488},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const nlohmann::json r = report(dir() / c.file);
    ASSERT_TRUE(r["timecode"].is_object()) << r.dump();
    EXPECT_EQ(r["timecode"]["text"], c.text);
    EXPECT_EQ(r["timecode"]["text"], ffprobeTimecode(dir() / c.file));
    EXPECT_EQ(r["timecode"]["drop_frame"], false);
    EXPECT_NEAR(r["timecode"]["fps"].get<double>(), c.fps, 1e-9);
    EXPECT_NEAR(r["timecode"]["seconds"].get<double>(), c.frameNumber / c.fps, 1e-6);
  }
}

TEST_F(ProbeFiles, FragmentedFilesLastWhatTheirFragmentsHold) {
  ASSERT_FALSE(dir().empty());
  for (const char* file :
       {"frag-audio.mp4", "frag-mehd.mp4", "frag-keyframe.mp4", "frag-moov.mov"}) {
    SCOPED_TRACE(file);
    const nlohmann::json r = report(dir() / file);
    ASSERT_TRUE(r["duration"].is_number()) << r.dump();
    EXPECT_NEAR(r["duration"].get<double>(), ffprobeDuration(dir() / file), 1e-6);
  }
  // 16.3 s of sound in whole AAC packets: neither the movie header's 15.0 s nor the movie
  // extends header's 16.35 s.
  const double held = report(dir() / "frag-mehd.mp4")["duration"].get<double>();
  EXPECT_EQ(held, report(dir() / "frag-audio.mp4")["duration"].get<double>());
  EXPECT_GT(held, 16.3);
  EXPECT_LT(held, 16.35);
  EXPECT_NEAR(report(dir() / "frag-keyframe.mp4")["duration"].get<double>(), 1, 0.2);
  // The timecode's sample lies in the first fragment.
  EXPECT_EQ(report(dir() / "frag-timecode.mov")["timecode"]["text"], "01:00:00:00");
}

TEST_F(ProbeFiles, CountsTheChannelsOfTheCodecConfiguration) {
  ASSERT_FALSE(dir().empty());
  for (const char* file :
       {"flac.mp4", "flac-described-2.mp4", "opus.mp4", "opus-described-2.mp4"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(report(dir() / file)["audio_tracks"], nlohmann::json::parse(R"json([
        {"channels": 1, "label": "Audio track 1 (1 ch)"}])json"));
  }
}

TEST_F(ProbeFiles, StrippedMediaDataKeepsWhatTheBoxesSay) {
  ASSERT_FALSE(dir().empty());
  // The boxes are intact; the media data, with the timecode sample, is gone.
  const nlohmann::json r = report(dir() / "faststart-header.mov");
  EXPECT_TRUE(r["timecode"].is_null()) << r.dump();
  EXPECT_EQ(r["fps"].get<double>(), 25);
  EXPECT_EQ(r["has_video"], true);
  EXPECT_NEAR(r["duration"].get<double>(), 1, 0.1);
  EXPECT_EQ(report(dir() / "faststart.mov")["timecode"]["text"], "01:00:00:00");
}

TEST_F(ProbeFiles, ReadsTc64Samples) {
  ASSERT_FALSE(dir().empty());
  const fs::path path = dir() / "tc64.mov";
  const nlohmann::json r = report(path);
  ASSERT_TRUE(r["timecode"].is_object()) << r.dump();
  // The 64-bit frame number is whole days past the hour that the original 'tmcd' track held.
  EXPECT_EQ(r["timecode"]["text"], ffprobeTimecode(dir() / "nd25-hour.mov"));
  EXPECT_EQ(r["timecode"]["text"], "01:00:00:00");
  EXPECT_NEAR(r["timecode"]["seconds"].get<double>(), (5000.0 * 2160000 + 90000) / 25, 1e-3);
  EXPECT_EQ(r["timecode"]["fps"].get<double>(), 25);
  EXPECT_EQ(r["timecode"]["drop_frame"], false);
}

TEST_F(ProbeFiles, ListsAudioTracksInStreamOrder) {
  ASSERT_FALSE(dir().empty());
  const nlohmann::json r = report(dir() / "df2997.mov");
  EXPECT_EQ(r["audio_tracks"], nlohmann::json::parse(R"json([
      {"channels": 2, "label": "Audio track 1 (2 ch)"},
      {"channels": 1, "label": "Audio track 2 (1 ch)"},
      {"channels": 6, "label": "Audio track 3 (6 ch)"}])json"));
}

TEST_F(ProbeFiles, ReportsFilesWithoutVideoOrAudio) {
  ASSERT_FALSE(dir().empty());
  const nlohmann::json video = report(dir() / "video-only.mp4");
  EXPECT_EQ(video["has_video"], true);
  EXPECT_EQ(video["audio_tracks"], nlohmann::json::array());
  EXPECT_EQ(video["fps"].get<double>(), 25);
  EXPECT_TRUE(video["timecode"].is_null());
  EXPECT_NEAR(video["duration"].get<double>(), 1, 0.1);

  for (const char* file : {"audio-only.m4a", "audio-only.wav"}) {
    SCOPED_TRACE(file);
    const nlohmann::json audio = report(dir() / file);
    EXPECT_EQ(audio["has_video"], false);
    EXPECT_TRUE(audio["fps"].is_null());
    EXPECT_EQ(audio["video_start"], 0);
    EXPECT_TRUE(audio["timecode"].is_null());
    EXPECT_NEAR(audio["duration"].get<double>(), 1, 0.1);
    ASSERT_FALSE(audio["audio_tracks"].empty());
    EXPECT_EQ(audio["audio_tracks"][0]["channels"], std::string(file).ends_with(".wav") ? 1 : 2);
  }
  EXPECT_EQ(report(dir() / "audio-only.m4a")["audio_tracks"].size(), 2u);
}

TEST_F(ProbeFiles, FailsWithOneLineOnStandardError) {
  ASSERT_FALSE(dir().empty());
  // A named pipe exists but is no file: opening it would wait for a writer forever.
  const TempDir scratch;
  const fs::path pipe = scratch / "pipe.mov";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string message;
  };
  const Case cases[] = {
      {dir() / "missing.mov", "file not found: " + (dir() / "missing.mov").string() + "\n"},
      {"", "file not found: \n"},
      {dir() / "line\nfeed\x1b.mov",
       "file not found: " + (dir() / "line\\nfeed\\x1b.mov").string() + "\n"},
      {dir() / "notes.txt", kCantRead},
      {dir() / "empty.mov", kCantRead},
      {dir() / "folder.mov", kCantRead},
      {pipe, kCantRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const CommandRun r = probe(c.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(ProbeFiles, DamagedFilesEndWithOneLine) {
  ASSERT_FALSE(dir().empty());
  for (const char* file :
       {"truncated.mov", "scrambled.mov", "faststart-cut.mov", "faststart-header.mov"}) {
    SCOPED_TRACE(file);
    const CommandRun r = probe(dir() / file);
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status;
    if (r.status == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(nlohmann::json::parse(r.out, nullptr, false).is_object()) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, kCantRead);
    }
  }
}

TEST_F(ProbeFiles, ReadsMxfFilesAndTheirTimecodes) {
  ASSERT_FALSE(dir().empty());
  const nlohmann::json op1a = report(dir() / "op1a.mxf");
  EXPECT_EQ(op1a["has_video"], true);
  EXPECT_EQ(op1a["fps"].get<double>(), static_cast<double>(static_cast<float>(30000.0 / 1001)));
  EXPECT_EQ(op1a["video_start"].get<double>(), 0);
  EXPECT_NEAR(op1a["duration"].get<double>(), ffprobeDuration(dir() / "op1a.mxf"), 1e-6);
  EXPECT_EQ(op1a["audio_tracks"], nlohmann::json::parse(R"json([
      {"channels": 2, "label": "Audio track 1 (2 ch)"},
      {"channels": 1, "label": "Audio track 2 (1 ch)"}])json"));
  EXPECT_EQ(op1a["timecode"]["text"], "01:00:00;00");
  EXPECT_EQ(op1a["timecode"]["drop_frame"], true);
  EXPECT_NEAR(op1a["timecode"]["fps"].get<double>(), 30000.0 / 1001, 1e-9);
  EXPECT_NEAR(op1a["timecode"]["seconds"].get<double>(), 107892 * 1001 / 30000.0, 1e-6);

  const nlohmann::json opatom = report(dir() / "opatom.mxf");
  EXPECT_EQ(opatom["has_video"], false);
  EXPECT_TRUE(opatom["fps"].is_null());
  EXPECT_EQ(opatom["audio_tracks"].size(), 1u);
  EXPECT_EQ(opatom["timecode"]["text"], "01:00:00:00");
  EXPECT_NEAR(opatom["duration"].get<double>(), 1, 1e-6);

  // An editor's file, whole and cut off after its header metadata: the timecode of the tape
  // package that its source clip refers into, which the demuxer does not report.
  for (const char* file : {"avid.mxf", "avid-header.mxf"}) {
    SCOPED_TRACE(file);
    const nlohmann::json r = report(dir() / file);
    ASSERT_TRUE(r["timecode"].is_object()) << r.dump();
    EXPECT_EQ(r["timecode"]["text"], "06:01:40:11");
    EXPECT_EQ(r["timecode"]["fps"].get<double>(), 24);
    EXPECT_EQ(r["timecode"]["drop_frame"], false);
    EXPECT_NEAR(r["timecode"]["seconds"].get<double>(), (216 + 520595) / 24.0, 1e-9);
    EXPECT_NEAR(r["duration"].get<double>(), 1, 1e-6);
    EXPECT_EQ(r["audio_tracks"], nlohmann::json::parse(R"json([
        {"channels": 1, "label": "Audio track 1 (1 ch)"}])json"));
  }

  const CommandRun dataOnly = probe(dir() / "data-only.mxf");
  EXPECT_EQ(dataOnly.status, 1);
  EXPECT_EQ(dataOnly.err, kCantRead);
  EXPECT_EQ(dataOnly.out, "");
}

TEST_F(ProbeFiles, ExtractsMxfAudioOnTheFilesTimeline) {
  ASSERT_FALSE(dir().empty());
  const TempDir scratch;
  struct Case {
    const char* file;
    int track;
    double seconds;
  };
  // The OP1a file's sound runs as long as its picture, 30 frames at 29.97.
  const Case cases[] = {{"op1a.mxf", 0, 1.001}, {"op1a.mxf", 1, 1.001}, {"avid.mxf", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.track));
    const fs::path out = scratch / "out.f32";
    const CommandRun r = run({CORVANE_EXECUTABLE, "--extract-audio", (dir() / c.file).string(),
                              out.string(), "--rate", "8000", "--track", std::to_string(c.track)});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json extracted = nlohmann::json::parse(r.out);
    EXPECT_NEAR(extracted["samples"].get<double>(), c.seconds * 8000, 16);
    EXPECT_EQ(fs::file_size(out), extracted["samples"].get<std::uint64_t>() * 4);
  }
}

TEST_F(ProbeFiles, ReadsBroadcastWavTimeReferences) {
  ASSERT_FALSE(dir().empty());
  struct Case {
    const char* file;
    const char* text;
    nlohmann::json fps;
    bool dropFrame;
    double seconds;
    unsigned channels;
  };
  const double recorder = 2190940753.0 / 48000;
  const Case cases[] = {
      {"recorder.wav", "12:39:59:00", 24000.0 / 1001, false, recorder, 2},
      {"no-rate.wav", "17:54:35.000", nullptr, false, 64475, 1},
      {"rf64.wav", "12:40:44:14", 25.0, false, recorder, 2},
      {"bw64.wav", "12:40:44;18", 30000.0 / 1001, true, recorder, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const nlohmann::json r = report(dir() / c.file);
    ASSERT_TRUE(r["timecode"].is_object()) << r.dump();
    EXPECT_EQ(r["timecode"]["text"], c.text);
    if (c.fps.is_null()) {
      EXPECT_TRUE(r["timecode"]["fps"].is_null());
    } else {
      EXPECT_NEAR(r["timecode"]["fps"].get<double>(), c.fps.get<double>(), 1e-9);
    }
    EXPECT_EQ(r["timecode"]["drop_frame"], c.dropFrame);
    EXPECT_NEAR(r["timecode"]["seconds"].get<double>(), c.seconds, 1e-9);
    EXPECT_EQ(r["has_video"], false);
    EXPECT_NEAR(r["duration"].get<double>(), 1, 1e-6);
    ASSERT_EQ(r["audio_tracks"].size(), 1u);
    EXPECT_EQ(r["audio_tracks"][0]["channels"], c.channels);
  }
  EXPECT_TRUE(report(dir() / "no-bext.wav")["timecode"].is_null());
}

TEST_F(ProbeFiles, ReadsTheXmpStartTimecodeWhenTheTimecodeSampleIsGone) {
  ASSERT_FALSE(dir().empty());
  struct Case {
    const char* file;
    const char* text;
    double fps;
    bool dropFrame;
    std::int64_t frameNumber;
  };
  const Case cases[] = {
      {"xmp-uuid.mov", "10:00:00;00", 30000.0 / 1001, true, 10 * 107892},
      {"xmp-udta.mov", "12:34:56:07", 25, false, ((12 * 60 + 34) * 60 + 56) * 25 + 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const nlohmann::json r = report(dir() / c.file);
    ASSERT_TRUE(r["timecode"].is_object()) << r.dump();
    EXPECT_EQ(r["timecode"]["text"], c.text);
    EXPECT_NEAR(r["timecode"]["fps"].get<double>(), c.fps, 1e-9);
    EXPECT_EQ(r["timecode"]["drop_frame"], c.dropFrame);
    EXPECT_NEAR(r["timecode"]["seconds"].get<double>(), c.frameNumber / c.fps, 1e-6);
    EXPECT_EQ(r["has_video"], true);
  }
}

// A probe run with the environment given on top of the test's.
CommandRun probeWith(const fs::path& path,
                     const std::vector<corvane::testing::ScopedEnvironment::Setting>& settings) {
  const corvane::testing::ScopedEnvironment environment(settings);
  return probe(path);
}

TEST_F(ProbeFiles, ReadersAndFfmpegGiveOneAnswer) {
  ASSERT_FALSE(dir().empty());
  std::size_t compared = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir())) {
    SCOPED_TRACE(entry.path());
    const CommandRun readers = probeWith(entry.path(), {{"CORVANE_PROBE_WITH_FFMPEG", "0"}});
    const CommandRun ffmpeg = probeWith(entry.path(), {{"CORVANE_PROBE_WITH_FFMPEG", "1"}});
    EXPECT_EQ(readers.status, ffmpeg.status);
    EXPECT_EQ(readers.out, ffmpeg.out);
    EXPECT_EQ(readers.err, ffmpeg.err);
    ++compared;
  }
  EXPECT_GT(compared, 40u);
}

// The shared objects that a probe run loads, as the dynamic loader lists them.
std::string loadedObjects(const fs::path& path, bool forceFfmpeg) {
  const TempDir scratch;
  const fs::path log = scratch / "ld";
  const CommandRun r = probeWith(path, {{"LD_DEBUG", "files"},
                                        {"LD_DEBUG_OUTPUT", log.string()},
                                        {"CORVANE_PROBE_WITH_FFMPEG", forceFfmpeg ? "1" : "0"}});
  EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
  std::string objects;
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path())) {
    objects += readFile(entry.path());  // ld.PID, one per process
  }
  return objects;
}

TEST_F(ProbeFiles, LoadsNoFfmpegLibraryForAFileTheReadersDescribe) {
  ASSERT_FALSE(dir().empty());
  const auto loadsFfmpeg = [](const std::string& objects) {
    for (const char* name : {"libavformat", "libavcodec", "libavutil", "libcorvane_media",
                             "libcorvane_desktop", "libgtk", "libwebkit"}) {
      if (objects.find(name) != std::string::npos) return true;
    }
    return false;
  };
  for (const char* file :
       {"df2997.mov", "frag-keyframe.mp4", "bframes.mp4", "alac.mov", "faststart-header.mov",
        "truncated.mov", "empty.mov", "xmp-uuid.mov", "op1a.mxf", "avid-header.mxf", "recorder.wav",
        "rf64.wav", "extensible.wav"}) {
    SCOPED_TRACE(file);
    const std::string objects = loadedObjects(dir() / file, false);
    ASSERT_NE(objects.find("file="), std::string::npos) << "the loader listed nothing";
    EXPECT_FALSE(loadsFfmpeg(objects)) << objects;
  }
  // The check sees FFmpeg where it is loaded: a WAV of a codec whose samples are not stored as
  // they decode, an MXF file whose tracks hold data only, and the forced path.
  EXPECT_TRUE(loadsFfmpeg(loadedObjects(dir() / "alaw.wav", false)));
  EXPECT_TRUE(loadsFfmpeg(loadedObjects(dir() / "data-only.mxf", false)));
  EXPECT_TRUE(loadsFfmpeg(loadedObjects(dir() / "df2997.mov", true)));
}

TEST(ProbeCommandLine, ReportsUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{CORVANE_EXECUTABLE, "--probe-video"}, "usage: --probe-video FILE\n"},
      {{CORVANE_EXECUTABLE, "--extract-audio", "in.mov"},
       "usage: --extract-audio FILE OUT --rate HZ --track N\n"},
  };
  for (const Case& c : cases) {
    const CommandRun r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace corvane::media
