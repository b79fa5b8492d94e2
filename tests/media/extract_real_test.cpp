// "--extract-audio" run as the real executable on files made by the ffmpeg command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/process_run.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_dir.hpp"

namespace corvane::media {
namespace {

using corvane::testing::readFile;
using corvane::testing::TempDir;
using corvane::testing::writeFile;
namespace fs = std::filesystem;

using corvane::testing::ProcessRun;
using corvane::testing::runProcess;
using corvane::testing::ScopedEnvironment;

std::vector<float> readSamples(const fs::path& path) {
  const std::string bytes = readFile(path);
  std::vector<float> samples(bytes.size() / 4);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 4);  // LE host
  return samples;
}

// Tone frequency from the rising zero crossings of a stretch of samples.
double toneHz(const std::vector<float>& s, std::size_t from, std::size_t to, double rate) {
  std::optional<double> first;
  double last = 0;
  int crossings = 0;
  for (std::size_t i = from; i + 1 < to && i + 1 < s.size(); ++i) {
    if (s[i] <= 0 && s[i + 1] > 0) {
      const double at = static_cast<double>(i) + s[i] / (s[i] - s[i + 1]);
      if (!first) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * rate / (last - *first);
}

std::size_t firstSound(const std::vector<float>& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (std::fabs(s[i]) > 1e-4f) return i;
  }
  return s.size();
}

class ExtractReal : public ::testing::Test {
 protected:
  void ffmpeg(const std::string& args) {
    const std::string command = "ffmpeg -nostdin -v error -y " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  fs::path file(const std::string& name) const { return dir_ / name; }

  ProcessRun extract(const std::vector<std::string>& args) {
    std::vector<std::string> full{CORVANE_EXECUTABLE, "--extract-audio"};
    full.insert(full.end(), args.begin(), args.end());
    return runProcess(full);
  }

  // Extracts and checks the success contract: one JSON line, nothing on standard error, and a
  // file of "samples" * 4 bytes.
  std::vector<float> extractOk(const fs::path& in, const std::vector<std::string>& options = {},
                               double rate = 8000) {
    const fs::path out = file("out.f32");
    std::vector<std::string> args{in.string(), out.string()};
    args.insert(args.end(), options.begin(), options.end());
    const ProcessRun r = extract(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.out.empty());
    if (r.out.empty()) return {};
    EXPECT_EQ(r.out.back(), '\n');
    const nlohmann::json report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["rate"].get<double>(), rate);
    EXPECT_EQ(report["samples"].get<std::int64_t>() * 4,
              static_cast<std::int64_t>(fs::file_size(out)));
    return readSamples(out);
  }

  // What the ffmpeg command line decodes from the same track, mono at the rate.
  std::vector<float> ffmpegDecode(const fs::path& in, int rate = 8000) {
    const fs::path out = file("ffmpeg.f32");
    ffmpeg("-i " + in.string() + " -map 0:a:0 -ac 1 -ar " + std::to_string(rate) + " -f f32le " +
           out.string());
    return readSamples(out);
  }

  void expectSameAudio(const std::vector<float>& ours, std::size_t offset,
                       const std::vector<float>& theirs) {
    ASSERT_GT(ours.size(), offset);
    const std::size_t n = std::min(ours.size() - offset, theirs.size());
    ASSERT_GT(n, 4000u);
    double worst = 0;
    for (std::size_t i = 200; i + 200 < n; ++i) {
      worst = std::max(worst, static_cast<double>(std::fabs(ours[offset + i] - theirs[i])));
    }
    EXPECT_LT(worst, 2e-3) << "the audio differs from what ffmpeg decodes";
  }

  TempDir dir_;
};

// The failure paths on one thread and on four, so that the machine's core count does not decide
// which parts of the extraction they go through.
class ExtractFailure : public ExtractReal, public ::testing::WithParamInterface<const char*> {
 protected:
  ScopedEnvironment threads_{{{"CORVANE_EXTRACT_THREADS", std::string(GetParam())}}};
};

INSTANTIATE_TEST_SUITE_P(Threads, ExtractFailure, ::testing::Values("1", "4"));

constexpr const char* kVideo = "-f lavfi -i testsrc=s=64x48:r=25:d=3 ";

TEST_F(ExtractReal, PcmTrackStartingLateGetsLeadingSilence) {
  const fs::path in = file("late.mov");
  ffmpeg(std::string(kVideo) +
         "-itsoffset 0.5 -f lavfi -i sine=f=440:r=48000:d=2 "
         "-map 0:v -map 1:a -c:v mpeg4 -c:a pcm_s24le " +
         in.string());
  const std::vector<float> ours = extractOk(in);
  const std::size_t start = firstSound(ours);
  EXPECT_NEAR(static_cast<double>(start), 4000, 16);
  expectSameAudio(ours, 4000, ffmpegDecode(in));
}

// Big-endian 32-bit fields of the boxes that the tests patch.
std::uint32_t be32At(const std::string& d, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | std::uint8_t(d[at + i]);
  return v;
}
void put32At(std::string& d, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// Patches the audio track's edit list, [media time 1024 for the whole track], into an empty
// edit of 0.5 s before it: the track then plays from 0.5 s with its encoder priming skipped, as
// camera files write it. The moov box is at the end of ffmpeg's output, so no data moves.
bool delayAudioEditList(const fs::path& path) {
  std::string d = readFile(path);
  const auto be32 = [&](std::size_t at) { return be32At(d, at); };
  const auto put32 = [&](std::size_t at, std::uint32_t v) { put32At(d, at, v); };
  const std::size_t moov = d.rfind("moov");
  if (moov == std::string::npos) return false;
  // The audio trak is the one holding "soun"; take the elst after its start.
  const std::size_t soun = d.find("soun", moov);
  const std::size_t trak = d.rfind("trak", soun);
  const std::size_t elst = d.find("elst", trak);
  if (soun == std::string::npos || elst == std::string::npos || elst > soun) return false;
  const std::size_t edts = elst - 12;  // where the edts box starts; elst is its only child
  if (d.compare(edts + 4, 4, "edts") != 0 || d[elst + 4] != 0 || be32(elst + 8) != 1) return false;
  const std::uint32_t mediaTime = be32(elst + 16);
  if (mediaTime == 0) return false;  // no priming signalled: not the file this test needs
  // 500 ms at the movie time scale of 1000, media time -1, rate 1.0.
  const std::string entry = std::string("\0\0\x01\xf4\xff\xff\xff\xff\0\x01\0\0", 12);
  d.insert(elst + 12, entry);
  put32(elst + 8, 2);
  for (const std::size_t box : {elst - 4, edts, trak - 4, moov - 4}) put32(box, be32(box) + 12);
  writeFile(path, d);
  return true;
}

TEST_F(ExtractReal, AacTrackStartingLateKeepsItsPlaceDespitePriming) {
  const fs::path plain = file("plain.mp4");
  ffmpeg(std::string(kVideo) +
         "-f lavfi -i sine=f=440:r=48000:d=2 -map 0:v -map 1:a -c:v mpeg4 "
         "-c:a aac " +
         plain.string());
  const std::vector<float> reference = ffmpegDecode(plain);
  // Both tracks start at 0: so does the audio, and the priming does not move it early.
  const std::vector<float> atZero = extractOk(plain);
  EXPECT_LT(firstSound(atZero), 2u);
  expectSameAudio(atZero, 0, reference);

  const fs::path late = file("late.mp4");
  fs::copy_file(plain, late);
  ASSERT_TRUE(delayAudioEditList(late));
  const std::vector<float> ours = extractOk(late);
  EXPECT_NEAR(static_cast<double>(firstSound(ours)), 4000, 16);
  expectSameAudio(ours, 4000, reference);
}

// Encoder padding written past the end of a track's edit is not on the timeline; the leading
// edits and the priming keep their place.
TEST_F(ExtractReal, TrackEndsWhereItsLastEditEnds) {
  const struct {
    const char* name;
    std::string make;  // ffmpeg options before the output
    bool delayed;      // an empty edit of 0.5 s patched in front
    std::size_t samples;
  } cases[] = {
      {"aac_44k.m4a", "-f lavfi -i sine=f=440:r=44100:d=2 -c:a aac", false, 16000},
      {"aac_3239ms.mp4", "-f lavfi -i sine=f=440:r=48000:d=3.239002 -c:a aac", false, 25912},
      {"aac_late.m4a", "-f lavfi -i sine=f=440:r=44100:d=2 -c:a aac", true, 20000},
      {"pcm.mov", "-f lavfi -i sine=f=440:r=48000:d=2 -c:a pcm_s16le", false, 16000},
  };
  for (const auto& c : cases) {
    const fs::path in = file(c.name);
    ffmpeg(c.make + " " + in.string());
    const std::vector<float> reference = ffmpegDecode(in);
    if (c.delayed) {
      ASSERT_TRUE(delayAudioEditList(in)) << c.name;
    }
    const std::vector<float> ours = extractOk(in);
    EXPECT_NEAR(static_cast<double>(ours.size()), static_cast<double>(c.samples), 8) << c.name;
    const std::size_t offset = c.delayed ? 4000 : 0;
    EXPECT_NEAR(static_cast<double>(firstSound(ours)), static_cast<double>(offset), 2) << c.name;
    expectSameAudio(ours, offset, reference);
  }
}

// An MP3's LAME header names the encoder delay to skip and the padding at its end: the sound
// starts at time 0 and lasts what ffmpeg decodes, constant and variable bit rate alike.
TEST_F(ExtractReal, GaplessMp3StartsAtZero) {
  for (const char* mode : {"-b:a 128k", "-q:a 4"}) {
    const fs::path in = file("gapless.mp3");
    ffmpeg(std::string("-f lavfi -i sine=f=440:r=32000:d=1.009 -c:a libmp3lame ") + mode + " " +
           in.string());
    const std::vector<float> reference = ffmpegDecode(in, 32000);
    const std::vector<float> ours = extractOk(in, {"--rate", "32000"}, 32000);
    EXPECT_EQ(ours.size(), reference.size()) << mode;
    EXPECT_NEAR(static_cast<double>(ours.size()), 1.009 * 32000, 32) << mode;
    EXPECT_LT(firstSound(ours), 2u) << mode;
    expectSameAudio(ours, 0, reference);
  }
}

// Sound files whose duration FFmpeg only estimates from the bit rate of their first frames: loud
// noise first and silence after make the estimate far too short (about 7 s and 4 s of 20 s).
// The estimate is no stated duration, so the whole sound is written.
TEST_F(ExtractReal, SoundFilesWithAnEstimatedDurationExtractWhole) {
  for (const char* name : {"no_xing.mp3", "adts.aac"}) {
    const fs::path in = file(name);
    const std::string codec =
        std::string(name).ends_with(".mp3") ? "-c:a libmp3lame -q:a 0 -write_xing 0" : "-c:a aac";
    ffmpeg("-f lavfi -i 'aevalsrc=random(0)*lt(t\\,3):s=44100:d=20' " + codec + " " + in.string());
    const std::vector<float> ours = extractOk(in);
    EXPECT_NEAR(static_cast<double>(ours.size()), 20.0 * 8000, 8000 * 0.05) << name;
    EXPECT_NEAR(static_cast<double>(ours.size()), static_cast<double>(ffmpegDecode(in).size()), 64)
        << name;
  }
}

// A file cut off inside its media data fails instead of passing for a shorter one; a track
// whose index lists no sample is empty, and a single damaged packet is decoded around.
TEST_P(ExtractFailure, TruncatedFilesFail) {
  const fs::path good = file("good.mp4");
  ffmpeg("-f lavfi -i sine=f=440:r=48000:d=2 -c:a aac -movflags +faststart " + good.string());
  const std::string bytes = readFile(good);
  const std::size_t mdat = bytes.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  std::string zeroed = bytes;
  std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(mdat) + 4, zeroed.end(), '\0');
  std::string onePacket = bytes;
  const std::size_t middle = mdat + (bytes.size() - mdat) / 2;
  for (std::size_t i = middle; i < middle + 200; ++i) onePacket[i] = static_cast<char>(i * 37);
  const fs::path fragmented = file("fragmented.mp4");
  ffmpeg("-f lavfi -i sine=f=440:r=22050:d=2 -ac 1 -c:a aac -movflags frag_keyframe+empty_moov " +
         fragmented.string());
  const std::string fragments = readFile(fragmented);
  const std::size_t moof = fragments.find("moof");
  ASSERT_NE(moof, std::string::npos);

  const std::string endOfFile = "reading the audio failed: End of file\n";
  const struct {
    const char* name;
    std::string bytes;
    int status;
    std::string err;  // for status 1: the message; "*" for any reason after the prefix
    std::size_t samples;
  } cases[] = {
      {"half.mp4", bytes.substr(0, bytes.size() / 2), 1, endOfFile, 0},
      {"mdat_header.mp4", bytes.substr(0, mdat + 4), 1, endOfFile, 0},
      {"last_byte.mp4", bytes.substr(0, bytes.size() - 1), 1, endOfFile, 0},
      {"zeroed.mp4", zeroed, 1, "*", 0},
      {"one_packet.mp4", onePacket, 0, "", 16000},
      // The moov of a fragmented file without its fragments lists no sample at all.
      {"no_fragments.mp4", fragments.substr(0, moof - 4), 0, "", 0},
  };
  for (const auto& c : cases) {
    writeFile(file(c.name), c.bytes);
    if (c.status == 0) {
      EXPECT_EQ(extractOk(file(c.name)).size(), c.samples) << c.name;
      continue;
    }
    const ProcessRun r = extract({file(c.name).string(), file("out.f32").string()});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    if (c.err == "*") {
      EXPECT_EQ(r.err.rfind("reading the audio failed: ", 0), 0u) << c.name << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, c.err) << c.name;
    }
  }
}

// Gives a fragmented file from ffmpeg the movie extends header that screen recorders write: the
// mvex box and the udta box after it become an mvex holding an mehd (the duration at the movie
// time scale of 1000) and the trex, then a free box, so no other byte of the file moves.
bool addMovieExtendsHeader(std::string& d, std::uint32_t milliseconds) {
  const std::size_t mvex = d.find("mvex");
  if (mvex == std::string::npos) return false;
  const std::size_t start = mvex - 4;
  const std::uint32_t mvexSize = be32At(d, start);
  const std::size_t udta = start + mvexSize;
  if (d.compare(udta + 4, 4, "udta") != 0) return false;
  const std::uint32_t total = mvexSize + be32At(d, udta);
  const std::string trex = d.substr(start + 8, mvexSize - 8);
  std::string boxes(8, '\0');
  put32At(boxes, 0, static_cast<std::uint32_t>(8 + 16 + trex.size()));
  boxes.replace(4, 4, "mvex");
  std::string mehd(16, '\0');
  put32At(mehd, 0, 16);
  mehd.replace(4, 4, "mehd");
  put32At(mehd, 12, milliseconds);
  boxes += mehd + trex;
  std::string free(total - boxes.size(), '\0');
  put32At(free, 0, static_cast<std::uint32_t>(free.size()));
  free.replace(4, 4, "free");
  d.replace(start, total, boxes + free);
  return true;
}

// The run's output may not grow past this, so a regression fails the test instead of filling
// the disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

// Damaged copies of fragmented files: the demuxer works their duration out from timestamps
// that the damage changed. The run ends within what the file's own headers state (plus the
// second of slack), or, where a garbled header states a huge duration or none is stated, within
// two days of silence; undamaged copies extract whole.
TEST_P(ExtractFailure, DamagedFragmentedFilesEndWithinTheirBound) {
  // As the camera and screen recorders write it: the moov holds the first 15 s, one fragment
  // follows, and the movie extends header says 16.35 s.
  const fs::path moovFirst = file("moov_first.mp4");
  ffmpeg(
      "-f lavfi -i sine=f=440:r=22050:d=16.35 -ac 1 -c:a aac -movflags frag_keyframe "
      "-frag_duration 15000000 " +
      moovFirst.string());
  std::string withExtends = readFile(moovFirst);
  ASSERT_TRUE(addMovieExtendsHeader(withExtends, 16350));
  // An empty moov and fragments of a second, with and without a movie extends header.
  const fs::path emptyMoov = file("empty_moov.mp4");
  ffmpeg(
      "-f lavfi -i sine=f=440:r=22050:d=15 -ac 1 -c:a aac -movflags frag_keyframe+empty_moov "
      "-frag_duration 1000000 " +
      emptyMoov.string());
  const std::string bare = readFile(emptyMoov);
  std::string bareWithExtends = bare;
  ASSERT_TRUE(addMovieExtendsHeader(bareWithExtends, 15000));

  using Damage = void (*)(std::string&);
  const Damage none = [](std::string&) {};
  const Damage zeroTimescale = [](std::string& d) { put32At(d, d.find("mdhd") + 16, 0); };
  const Damage garbleTimescale = [](std::string& d) {
    put32At(d, d.find("mdhd") + 16, 0xFFFFFFF0);
  };
  // One stts entry more than there is: the next box's header is read as the second.
  const Damage sttsCount = [](std::string& d) {
    const std::size_t at = d.find("stts") + 8;
    put32At(d, at, be32At(d, at) + 1);
  };
  // The sample delta and the movie header's duration (a 4-million-second movie) garbled
  // together: each sample lasts 51 hours, or 12 minutes.
  const Damage hugeDelta = [](std::string& d) {
    put32At(d, d.find("stts") + 16, 0xF0F0F0F0);
    put32At(d, d.find("mvhd") + 20, 0xF0F0F0F0);
  };
  const Damage moderateDelta = [](std::string& d) {
    put32At(d, d.find("stts") + 16, 0x00F0F0F0);
    put32At(d, d.find("mvhd") + 20, 0xF0F0F0F0);
  };

  const std::string invalid =
      "reading the audio failed: Invalid data found when processing input\n";
  constexpr double kTwoDays = 48 * 3600;
  const struct {
    const char* name;
    const std::string& source;
    Damage damage;
    int rate;
    int status;
    double maxSeconds;  // the bound of the output: stated duration plus slack, or two days
  } cases[] = {
      {"moov_first", withExtends, none, 8000, 0, 17.4},
      {"moov_first_timescale_zero", withExtends, zeroTimescale, 8000, 1, 17.4},
      {"moov_first_timescale_garbled", withExtends, garbleTimescale, 8000, 1, 17.4},
      {"moov_first_stts_count", withExtends, sttsCount, 8000, 0, 17.4},
      {"moov_first_huge_delta_and_mvhd", withExtends, hugeDelta, 8000, 1, 17.4},
      // Every gap is shorter than two days and the movie header states 46 days: two days of
      // silence in all end it (at a low rate, so that they are small to write).
      {"moov_first_moderate_delta_and_mvhd", withExtends, moderateDelta, 100, 1, kTwoDays + 20},
      {"empty_moov", bare, none, 8000, 0, 16.1},
      {"empty_moov_extends_timescale_zero", bareWithExtends, zeroTimescale, 8000, 1, 16.1},
      {"empty_moov_extends_stts_count", bareWithExtends, sttsCount, 8000, 0, 16.1},
      // Nothing stated at all: the timestamps place a packet every 1024 s.
      {"empty_moov_timescale_zero", bare, zeroTimescale, 100, 1, kTwoDays + 20},
  };
  const FileSizeLimit limit(128 << 20);
  for (const auto& c : cases) {
    std::string bytes = c.source;
    c.damage(bytes);
    const fs::path in = file(std::string(c.name) + ".mp4");
    writeFile(in, bytes);
    const fs::path out = file("out.f32");
    const ProcessRun r = extract({in.string(), out.string(), "--rate", std::to_string(c.rate)});
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    const auto written = static_cast<double>(fs::file_size(out) / 4);
    EXPECT_LE(written, c.maxSeconds * c.rate) << c.name;
    if (c.status == 1) {
      EXPECT_EQ(r.err, invalid) << c.name;
    } else if (c.damage == none) {
      // Undamaged: the whole of what the fragments hold, as ffmpeg decodes it.
      EXPECT_EQ(written, static_cast<double>(ffmpegDecode(in).size())) << c.name;
    }
  }
}

TEST_F(ExtractReal, TrackIndexChoosesAmongSeveralTracks) {
  const fs::path in = file("three.mov");
  ffmpeg(std::string(kVideo) +
         "-f lavfi -i sine=f=440:r=48000:d=1 -f lavfi -i sine=f=1000:r=44100:d=1 "
         "-f lavfi -i sine=f=2000:r=48000:d=1 -map 0:v -map 1:a -map 2:a -map 3:a -c:v mpeg4 "
         "-c:a pcm_s16le " +
         in.string());
  const struct {
    const char* track;
    double hz;
  } cases[] = {{"0", 440}, {"1", 1000}, {"+2", 2000}};
  for (const auto& c : cases) {
    const std::vector<float> s = extractOk(in, {"--track", c.track, "--rate", "16000"}, 16000);
    EXPECT_NEAR(toneHz(s, 1000, 15000, 16000), c.hz, 1) << "track " << c.track;
  }
  ProcessRun r = extract({in.string(), file("x.f32").string(), "--track", "-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "audio track 0 not found\n");
  EXPECT_EQ(r.out, "");
  r = extract({in.string(), file("x.f32").string(), "--track", "3"});
  EXPECT_EQ(r.err, "audio track 4 not found\n");
  EXPECT_FALSE(fs::exists(file("x.f32")));
}

TEST_F(ExtractReal, SurroundTrackIsMixedToMono) {
  // The tone is only in the back left channel of a 5.1 track.
  const fs::path in = file("surround.mov");
  ffmpeg("-f lavfi -i 'aevalsrc=0|0|0|0|0.5*sin(2*PI*440*t)|0:c=5.1:s=48000:d=1' -c:a pcm_s16le " +
         in.string());
  const std::vector<float> s = extractOk(in);
  ASSERT_EQ(s.size(), 8000u);
  EXPECT_NEAR(toneHz(s, 100, 7900, 8000), 440, 1);
  float peak = 0;
  for (const float x : s) peak = std::max(peak, std::fabs(x));
  EXPECT_GT(peak, 0.1f);
}

// A fractional rate is honoured exactly: after ten minutes, sample positions still match
// time * rate. The crossings of a 0.5 Hz tone fall on whole seconds.
TEST_F(ExtractReal, FractionalRateDoesNotDrift) {
  const fs::path in = file("slow.mov");
  ffmpeg("-f lavfi -i 'aevalsrc=sin(2*PI*0.5*t):s=8000:d=600' -c:a pcm_f32le " + in.string());
  const double rate = 22050.5;
  const std::vector<float> s = extractOk(in, {"--rate", "22050.5"}, rate);
  EXPECT_EQ(s.size(), 13230300u);
  for (const int second : {1, 300, 599}) {
    const auto expected = static_cast<std::size_t>(second * rate);
    std::optional<double> found;
    for (std::size_t i = expected - 2000; i < expected + 2000 && !found; ++i) {
      if ((s[i] <= 0) != (s[i + 1] <= 0)) found = static_cast<double>(i) + s[i] / (s[i] - s[i + 1]);
    }
    ASSERT_TRUE(found) << second;
    EXPECT_NEAR(*found, second * rate, 1.0) << "at " << second << " s";
  }
}

TEST_F(ExtractReal, RateThatCannotBeConvertedFallsBackTo8000) {
  const fs::path in = file("tone.wav");
  ffmpeg("-f lavfi -i sine=f=440:r=48000:d=1 " + in.string());
  for (const char* rate : {"nan", "inf", "0", "-16000", "1e300"}) {
    const std::vector<float> s = extractOk(in, {"--rate", rate}, 8000);
    EXPECT_EQ(s.size(), 8000u) << rate;
  }
}

TEST_F(ExtractReal, FailureLines) {
  const fs::path video = file("video.mp4");
  ffmpeg(std::string(kVideo) + "-c:v mpeg4 " + video.string());
  const fs::path audio = file("audio.mov");
  ffmpeg("-f lavfi -i sine=f=440:r=48000:d=1 -c:a pcm_s16le " + audio.string());
  // The same file with its sample description's codec made unknown.
  std::string unknown = readFile(audio);
  const std::size_t tag = unknown.rfind("sowt");
  ASSERT_NE(tag, std::string::npos);
  unknown.replace(tag, 4, "zzzz");
  writeFile(file("unknown.mov"), unknown);
  fs::create_directories(file("folder"));
  ASSERT_EQ(mkfifo(file("pipe.mov").c_str(), 0600), 0);

  const struct {
    std::string in;
    std::string out;
    std::string message;
  } cases[] = {
      {video.string(), file("a.f32").string(), "this video has no audio track\n"},
      {file("missing.mov").string(), file("b.f32").string(), "this video has no audio track\n"},
      // A path is a file's path, never one of FFmpeg's protocols.
      {"concat:" + audio.string(), file("e.f32").string(), "this video has no audio track\n"},
      // A named pipe is no file: opening it would wait for a writer forever.
      {file("pipe.mov").string(), file("f.f32").string(), "this video has no audio track\n"},
      {file("unknown.mov").string(), file("c.f32").string(), "can't convert this audio track\n"},
      {audio.string(), file("no/such/folder/d.f32").string(),
       "can't write " + file("no/such/folder/d.f32").string() + "\n"},
      {audio.string(), file("folder").string(), "can't write " + file("folder").string() + "\n"},
      {audio.string(), "/dev/full", "can't write /dev/full\n"},
      // A line feed or a tab in the path does not split the one line.
      {audio.string(), file("no/such\nfolder/\tg.f32").string(),
       "can't write " + file("no/such\\nfolder/\\tg.f32").string() + "\n"},
  };
  for (const auto& c : cases) {
    const ProcessRun r = extract({c.in, c.out});
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(file("a.f32")));
  EXPECT_FALSE(fs::exists(file("c.f32")));
}

TEST_F(ExtractReal, OutputNamingTheVideoIsRefusedAndTheVideoKept) {
  const fs::path in = file("clip.mov");
  ffmpeg("-f lavfi -i sine=f=440:r=48000:d=1 -c:a pcm_s16le " + in.string());
  const std::string before = readFile(in);
  fs::create_hard_link(in, file("hard.mov"));
  fs::create_symlink(in, file("soft.mov"));
  for (const fs::path& out : {in, file("hard.mov"), file("soft.mov"), file("./clip.mov")}) {
    const ProcessRun r = extract({in.string(), out.string()});
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(r.err, "can't write " + out.string() + "\n");
    EXPECT_EQ(readFile(in), before) << out;
  }
}

// A damaged file whose edit list starts its audio far past the end its own header states: the
// run stops rather than write the silence up to there.
TEST_P(ExtractFailure, AudioPlacedFarPastTheFilesEndIsRefused) {
  const fs::path late = file("late.mov");
  ffmpeg("-itsoffset 100 -f lavfi -i sine=f=440:r=48000:d=0.5 -c:a pcm_s16le " + late.string());
  std::string bytes = readFile(late);
  const auto setDuration = [&](const char* atom, std::size_t offset) {
    const std::size_t at = bytes.find(atom);
    ASSERT_NE(at, std::string::npos) << atom;
    const std::uint32_t halfSecond = 500;  // the movie's time scale is 1000
    for (int i = 0; i < 4; ++i) {
      bytes[at + offset + i] = static_cast<char>((halfSecond >> (8 * (3 - i))) & 0xFF);
    }
  };
  setDuration("mvhd", 20);
  setDuration("tkhd", 24);
  writeFile(late, bytes);

  const ProcessRun r = extract({late.string(), file("late.f32").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "reading the audio failed: Invalid data found when processing input\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(fs::file_size(file("late.f32")), 0u);
}

// A damaged sample description that says 2176 Hz for 48 kHz audio makes the track twenty times
// longer than the file's 0.5 s: the run stops before writing it. One that says 1 Hz is not
// converted at all.
TEST_P(ExtractFailure, AudioFarLongerThanTheFileIsRefused) {
  const fs::path clip = file("clip.mov");
  ffmpeg("-f lavfi -i sine=f=440:r=48000:d=0.5 -c:a pcm_s16le " + clip.string());
  const std::string original = readFile(clip);
  const std::size_t entry = original.find("sowt");
  ASSERT_NE(entry, std::string::npos);
  const struct {
    const char* rate;  // 16.16 fixed point, big-endian
    std::string message;
  } cases[] = {
      {"\x08\x80\x00\x00", "reading the audio failed: Invalid data found when processing input\n"},
      {"\x00\x01\x00\x00", "can't convert this audio track\n"},
  };
  for (const auto& c : cases) {
    std::string damaged = original;
    damaged.replace(entry - 4 + 32, 4, std::string(c.rate, 4));
    writeFile(file("damaged.mov"), damaged);
    const ProcessRun r = extract({file("damaged.mov").string(), file("damaged.f32").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_LE(fs::file_size(file("damaged.f32")), 8000u * 4 * 2);
  }
}

TEST_F(ExtractReal, ExistingOutputIsReplaced) {
  const fs::path in = file("tone.wav");
  ffmpeg("-f lavfi -i sine=f=440:r=48000:d=0.5 " + in.string());
  writeFile(file("out.f32"), std::string(100000, 'x'));
  const std::vector<float> s = extractOk(in);
  EXPECT_EQ(s.size(), 4000u);
}

TEST_P(ExtractFailure, DamagedFilesEndWithOneLine) {
  const fs::path in = file("good.mp4");
  ffmpeg("-f lavfi -i sine=f=440:r=48000:d=2 -c:a aac -movflags +faststart " + in.string());
  const std::string good = readFile(in);
  std::string damaged = good;
  for (std::size_t i = 3000; i < damaged.size(); i += 37) damaged[i] = static_cast<char>(i * 7);
  writeFile(file("damaged.mp4"), damaged);
  writeFile(file("truncated.mp4"), good.substr(0, good.size() / 2));
  writeFile(file("header.mp4"), good.substr(0, 200));
  for (const char* name : {"damaged.mp4", "truncated.mp4", "header.mp4"}) {
    const ProcessRun r = extract({file(name).string(), file("out.f32").string()});
    EXPECT_TRUE(r.status == 0 || r.status == 1) << name;
    EXPECT_EQ(r.out.empty(), r.status == 1) << name;
    EXPECT_EQ(r.err.empty(), r.status == 0) << name << ": " << r.err;
  }
}

}  // namespace
}  // namespace corvane::media
