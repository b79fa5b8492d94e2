// "--extract-audio" through its stages on one thread and on several (CORVANE_EXTRACT_THREADS): the
// same bytes whatever the number of threads and from run to run, and, at the track's own rate
// (no rate conversion), the samples of a single continuous decode by the ffmpeg command line:
// within 1e-4 where no noise is substituted, and within 1 dB in every 100 ms block where AAC's
// perceptual noise substitution draws its noise (random by the codec's definition, so its values
// differ from one decoder's). The files switch between tone, silence and noise every 0.7 s, so
// the segment edges (every 0.68 s) and the chunk edges (about every 1.37 s) fall on all three.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/process_run.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_dir.hpp"

namespace corvane::media {
namespace {

using corvane::testing::ProcessRun;
using corvane::testing::readFile;
using corvane::testing::runProcess;
using corvane::testing::ScopedEnvironment;
using corvane::testing::TempDir;
namespace fs = std::filesystem;

// Tone, then silence, then noise, each 0.7 s; `shift` moves the pattern between channels.
std::string channel(double hz, double shift) {
  const std::string phase = "mod(t+" + std::to_string(shift) + "\\,2.1)";
  return "if(lt(" + phase + "\\,0.7)\\,0.5*sin(2*PI*" + std::to_string(hz) + "*t)\\,if(lt(" +
         phase + "\\,1.4)\\,0\\,0.6*(random(0)-0.5)))";
}

std::string source(int channels, double seconds) {
  std::string expression;
  for (int i = 0; i < channels; ++i) {
    if (i > 0) expression += "|";
    expression += channel(330 + 110 * i, 0.35 * i);
  }
  return "-f lavfi -i \"aevalsrc=" + expression + ":s=48000:d=" + std::to_string(seconds) +
         (channels == 6 ? ":c=5.1" : ":c=stereo") + "\" ";
}

std::vector<float> readSamples(const fs::path& path) {
  const std::string bytes = readFile(path);
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);  // little-endian host
  return samples;
}

class ExtractParallel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new TempDir(); }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static fs::path file(const std::string& name) { return *dir_ / name; }

  static void ffmpeg(const std::string& args) {
    const std::string command = "ffmpeg -nostdin -v error -y " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // Extracts with `threads` threads and returns the samples.
  static std::vector<float> extract(const fs::path& in, const std::string& rate,
                                    const std::string& threads) {
    const fs::path out = file("out-" + threads + ".f32");
    const ScopedEnvironment environment({{"CORVANE_EXTRACT_THREADS", threads}});
    const ProcessRun r = runProcess({CORVANE_EXECUTABLE, "--extract-audio", in.string(),
                                     out.string(), "--rate", rate, "--track", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (r.status != 0) return {};
    const nlohmann::json report = nlohmann::json::parse(r.out);
    const std::vector<float> samples = readSamples(out);
    EXPECT_EQ(report["samples"].get<std::int64_t>(), static_cast<std::int64_t>(samples.size()));
    return samples;
  }

  // A single continuous decode of the track, mixed to mono, at its own rate.
  static std::vector<float> continuousDecode(const fs::path& in) {
    const fs::path out = file("continuous.f32");
    ffmpeg("-i " + in.string() + " -map 0:a:0 -ac 1 -f f32le " + out.string());
    return readSamples(out);
  }

  // Levels in dB of blocks of `block` samples, floored at -80 dB.
  static std::vector<double> blockLevels(const std::vector<float>& s, std::size_t block) {
    std::vector<double> levels;
    for (std::size_t from = 0; from + block <= s.size(); from += block) {
      double sum = 0;
      for (std::size_t i = from; i < from + block; ++i) sum += static_cast<double>(s[i]) * s[i];
      levels.push_back(std::max(10 * std::log10(sum / static_cast<double>(block)), -80.0));
    }
    return levels;
  }

  // The level of every 100 ms block (at 48 kHz) within 1 dB of the continuous decode's.
  static void expectSameLevels(const std::vector<float>& ours, const std::vector<float>& theirs) {
    const std::vector<double> a = blockLevels(ours, 4800);
    const std::vector<double> b = blockLevels(theirs, 4800);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_NEAR(a[i], b[i], 1.0) << "block " << i;
    }
  }

  // What the output at 48 kHz is held against.
  enum class Continuous { kSamples, kLevels, kNothing };

  // One thread and four on `in` at every rate (or those given): the same bytes. At 48 kHz, the
  // track's own rate, also the continuous decode's samples or its levels.
  static void expectSameOutput(const fs::path& in,
                               std::vector<std::string> rates = {"8000", "16000", "44100",
                                                                 "22050.5", "48000"},
                               Continuous against = Continuous::kSamples) {
    for (const std::string& rate : rates) {
      SCOPED_TRACE(in.filename().string() + " at " + rate);
      const std::vector<float> one = extract(in, rate, "1");
      const std::vector<float> parallel = extract(in, rate, "4");
      ASSERT_GT(one.size(), 0u);
      EXPECT_TRUE(parallel == one) << "the output depends on the number of threads";
      if (rate != "48000" || against == Continuous::kNothing) continue;
      // ffmpeg keeps the encoder's padding after the track's last edit, which we cut.
      std::vector<float> continuous = continuousDecode(in);
      ASSERT_LE(one.size(), continuous.size());
      continuous.resize(one.size());
      if (against == Continuous::kLevels) {
        expectSameLevels(one, continuous);
        continue;
      }
      std::size_t different = 0;
      double worst = 0;
      for (std::size_t i = 0; i < one.size(); ++i) {
        const double d = std::fabs(static_cast<double>(one[i]) - continuous[i]);
        different += d > kDecodeTolerance ? 1 : 0;
        worst = std::max(worst, d);
      }
      EXPECT_EQ(different, 0u) << "largest difference " << worst;
    }
  }

  static constexpr double kDecodeTolerance = 1e-4;
  static TempDir* dir_;
};

TempDir* ExtractParallel::dir_ = nullptr;

// The workers read the packets themselves where the index lists them all; a fragmented file's
// fragments are indexed only as the demuxer comes to them, so the demuxer reads that one.
TEST_F(ExtractParallel, PcmStereoAndSurround) {
  const fs::path stereo = file("stereo.mov");
  ffmpeg(source(2, 9) + "-c:a pcm_s24le " + stereo.string());
  expectSameOutput(stereo);
  const fs::path surround = file("surround.mov");
  ffmpeg(source(6, 6) + "-c:a pcm_s16le " + surround.string());
  expectSameOutput(surround);
  const fs::path fragmented = file("fragmented.mov");
  ffmpeg(source(2, 9) + "-c:a pcm_s16le -movflags frag_keyframe+empty_moov -frag_duration 500000 " +
         fragmented.string());
  expectSameOutput(fragmented);
}

// PCM is mixed down straight from the packets' bytes: every sample format that this takes, in
// both byte orders, gives what the decoder and the downmixer give.
TEST_F(ExtractParallel, PcmSampleFormats) {
  for (const char* codec :
       {"pcm_s16be", "pcm_s24be", "pcm_s32le", "pcm_s32be", "pcm_f32le", "pcm_f32be"}) {
    const fs::path in = file(std::string(codec) + ".mov");
    ffmpeg(source(2, 4) + "-c:a " + codec + " " + in.string());
    expectSameOutput(in, {"8000", "44100", "48000"});
  }
}

// Each segment is decoded from two packets before it by its lane's decoder. Without perceptual
// noise substitution that gives the continuous decode's samples; with it (FFmpeg's encoder uses
// it by default, and the files draw noise in some stretches and not in others), its levels.
TEST_F(ExtractParallel, AacStereoAndSurround) {
  const struct {
    const char* name;
    int channels;
    const char* options;
    Continuous against;
  } cases[] = {
      {"stereo.mp4", 2, "-aac_pns 0 -b:a 192k ", Continuous::kSamples},
      {"surround.mp4", 6, "-aac_pns 0 -b:a 384k ", Continuous::kSamples},
      {"noisy-stereo.mp4", 2, "-b:a 128k ", Continuous::kLevels},
      {"noisy-surround.mp4", 6, "-b:a 256k ", Continuous::kLevels},
  };
  for (const auto& c : cases) {
    const fs::path in = file(c.name);
    ffmpeg(source(c.channels, c.channels == 2 ? 9 : 6) + "-c:a aac " + c.options + in.string());
    expectSameOutput(in, {"8000", "16000", "44100", "22050.5", "48000"}, c.against);
  }
}

// A track that substitutes noise only from 4 s on (two encodings joined).
TEST_F(ExtractParallel, AacThatDrawsNoiseOnlyLater) {
  const fs::path plain = file("plain.aac");
  const fs::path noisy = file("noisy.aac");
  ffmpeg(source(2, 4) + "-c:a aac -aac_pns 0 -b:a 128k -f adts " + plain.string());
  ffmpeg(source(2, 4) + "-c:a aac -b:a 128k -f adts " + noisy.string());
  const fs::path joined = file("joined.mp4");
  ffmpeg("-i 'concat:" + plain.string() + "|" + noisy.string() + "' -c copy " + joined.string());
  expectSameOutput(joined, {"16000", "48000"}, Continuous::kLevels);
}

// Audio that starts 0.5 s into the file (an empty edit before it) and a video track beside it:
// the leading silence and the cut at the end are the same on any number of threads.
TEST_F(ExtractParallel, LateStartBesideVideo) {
  const std::string video = "-f lavfi -i testsrc=s=64x48:r=25:d=7 ";
  const fs::path pcm = file("late.mov");
  ffmpeg(video + "-itsoffset 0.5 " + source(2, 6) + "-map 0:v -map 1:a -c:v mpeg4 -c:a pcm_s16le " +
         pcm.string());
  expectSameOutput(pcm, {"8000", "16000", "48000"}, Continuous::kNothing);
  const fs::path aac = file("late.mp4");
  ffmpeg(video + "-itsoffset 0.5 " + source(2, 6) +
         "-map 0:v -map 1:a -c:v mpeg4 -c:a aac -aac_pns 0 " + aac.string());
  expectSameOutput(aac, {"8000", "16000", "48000"}, Continuous::kNothing);
}

// Segments and conversion chunks are cut where the stream says, never where timing or the number
// of threads would: the same bytes on 1 to 16 threads and from run to run, for PCM and for AAC
// that substitutes noise (whose random state is each decoder lane's own).
TEST_F(ExtractParallel, SameBytesOnAnyNumberOfThreadsAndRun) {
  const fs::path pcm = file("same-pcm.mov");
  ffmpeg(source(2, 9) + "-c:a pcm_s24le " + pcm.string());
  const fs::path aac = file("same-aac.mp4");
  ffmpeg(source(2, 9) + "-c:a aac -b:a 128k " + aac.string());
  for (const fs::path& in : {pcm, aac}) {
    SCOPED_TRACE(in.filename().string());
    const std::vector<float> first = extract(in, "16000", "1");
    ASSERT_GT(first.size(), 0u);
    for (const char* threads : {"2", "4", "7", "16", "4", "4", "4", "4"}) {
      EXPECT_TRUE(extract(in, "16000", threads) == first) << threads << " threads";
    }
  }
}

// Packet times that drift from the samples the packets hold (0.1 % slower, and 0.065 % faster),
// and packets that last 1023 and 1024 samples by turns (as an old video editor muxed them): a
// run of contiguous audio ends once the times have drifted past the tolerance, and the next
// starts at its own time, leaving a gap or an overlap. The counts are those of a single decoding
// pass over these files, however the stream is cut into segments.
TEST_F(ExtractParallel, DriftingPacketTimesAsOneDecoderLaysThem) {
  const fs::path stereo = file("steady.mp4");
  ffmpeg(
      "-f lavfi -i sine=f=440:r=48000:d=20 -f lavfi -i sine=f=660:r=48000:d=20 "
      "-filter_complex amerge=inputs=2 -c:a aac -b:a 128k " +
      stereo.string());
  const fs::path mono = file("steady-mono.mp4");
  ffmpeg("-f lavfi -i sine=f=440:r=48000:d=20 -ac 1 -c:a aac -b:a 64k " + mono.string());
  const struct {
    const char* name;
    const fs::path& source;
    const char* times;
    std::size_t at16000;
    std::size_t at8000;
  } cases[] = {
      {"slow.mp4", stereo, "TS*1.001", 320320, 160160},
      {"fast.mp4", stereo, "TS*0.99935", 319984, 159992},
      {"alternating.mp4", mono, "TS-floor(N/2)", 319996, 159996},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path drifting = file(c.name);
    ffmpeg("-i " + c.source.string() + " -c copy -bsf:a \"setts=ts=" + c.times + "\" " +
           drifting.string());
    for (const char* threads : {"1", "4"}) {
      EXPECT_EQ(extract(drifting, "16000", threads).size(), c.at16000) << threads << " threads";
      EXPECT_EQ(extract(drifting, "8000", threads).size(), c.at8000) << threads << " threads";
    }
  }
}

// Dense noise substitution (a tone in one channel, pink noise in the other, FFmpeg's encoder at
// its defaults): every 100 ms block keeps the level of a continuous decode.
TEST_F(ExtractParallel, DenseNoiseSubstitutionKeepsItsLevel) {
  const fs::path in = file("dense.mp4");
  ffmpeg(
      "-f lavfi -i sine=f=440:r=48000:d=12 -f lavfi -i anoisesrc=c=pink:r=48000:a=0.3:d=12 "
      "-filter_complex amerge=inputs=2 -c:a aac " +
      in.string());
  expectSameOutput(in, {"16000", "48000"}, Continuous::kLevels);
}

}  // namespace
}  // namespace corvane::media
