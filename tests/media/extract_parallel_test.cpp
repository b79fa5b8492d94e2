// "--extract-audio" on several threads against the one-pass pipeline (CORVANE_EXTRACT_THREADS=1)
// on the same files, at every rate: the same number of samples, each within 1e-4 (the rate is
// converted in chunks that each start from a little input before them; the decoding alone gives
// the same samples bit for bit, so noise drawn from another random state, far louder than the
// conversion's rounding, shows above 8 kHz). The files switch
// between tone, silence and noise every 0.7 s, so the segment edges (every 0.68 s for AAC,
// 1.37 s for PCM) and the chunk edges (about every 1.37 s) fall on all three.
#include <gtest/gtest.h>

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

  // Extracts with `threads` threads (1: the one-pass pipeline) and returns the samples.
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

  // Both pipelines on `in` at every rate (or those given); samples may differ by up to the
  // rounding of converting in chunks.
  static void expectSameOutput(const fs::path& in,
                               std::vector<std::string> rates = {"8000", "16000", "44100",
                                                                 "22050.5", "48000"}) {
    for (const std::string& rate : rates) {
      SCOPED_TRACE(in.filename().string() + " at " + rate);
      const std::vector<float> one = extract(in, rate, "1");
      const std::vector<float> parallel = extract(in, rate, "4");
      ASSERT_EQ(parallel.size(), one.size());
      ASSERT_GT(one.size(), 0u);
      std::size_t different = 0;
      double worst = 0;
      for (std::size_t i = 0; i < one.size(); ++i) {
        const double d = std::fabs(static_cast<double>(parallel[i]) - one[i]);
        different += d > kChunkedTolerance ? 1 : 0;
        worst = std::max(worst, d);
      }
      EXPECT_EQ(different, 0u) << "largest difference " << worst;
    }
  }

  static constexpr double kChunkedTolerance = 1e-4;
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
    expectSameOutput(in, {"8000", "44100"});
  }
}

// Without perceptual noise substitution each segment is decoded on its own from two packets
// before it; with it (FFmpeg's encoder uses it by default), the noise that the decoder draws
// from its running random state sends the segments that draw some to one decoder, in order,
// which skips the segments between (the files draw noise in some stretches and not in others).
TEST_F(ExtractParallel, AacStereoAndSurround) {
  const struct {
    const char* name;
    int channels;
    const char* options;
  } cases[] = {
      {"stereo.mp4", 2, "-aac_pns 0 -b:a 192k "},
      {"surround.mp4", 6, "-aac_pns 0 -b:a 384k "},
      {"noisy-stereo.mp4", 2, "-b:a 128k "},
      {"noisy-surround.mp4", 6, "-b:a 256k "},
  };
  for (const auto& c : cases) {
    const fs::path in = file(c.name);
    ffmpeg(source(c.channels, c.channels == 2 ? 9 : 6) + "-c:a aac " + c.options + in.string());
    expectSameOutput(in);
  }
}

// A track that substitutes noise only from 4 s on (two encodings joined): the one decoder of the
// noisy segments starts at the first of them, from the random state that a decoder of the whole
// stream has there.
TEST_F(ExtractParallel, AacThatDrawsNoiseOnlyLater) {
  const fs::path plain = file("plain.aac");
  const fs::path noisy = file("noisy.aac");
  ffmpeg(source(2, 4) + "-c:a aac -aac_pns 0 -b:a 128k -f adts " + plain.string());
  ffmpeg(source(2, 4) + "-c:a aac -b:a 128k -f adts " + noisy.string());
  const fs::path joined = file("joined.mp4");
  ffmpeg("-i 'concat:" + plain.string() + "|" + noisy.string() + "' -c copy " + joined.string());
  expectSameOutput(joined);
}

// Audio that starts 0.5 s into the file (an empty edit before it) and a video track beside it:
// the leading silence and the cut at the end are the same on both paths.
TEST_F(ExtractParallel, LateStartBesideVideo) {
  const std::string video = "-f lavfi -i testsrc=s=64x48:r=25:d=7 ";
  const fs::path pcm = file("late.mov");
  ffmpeg(video + "-itsoffset 0.5 " + source(2, 6) + "-map 0:v -map 1:a -c:v mpeg4 -c:a pcm_s16le " +
         pcm.string());
  expectSameOutput(pcm);
  const fs::path aac = file("late.mp4");
  ffmpeg(video + "-itsoffset 0.5 " + source(2, 6) +
         "-map 0:v -map 1:a -c:v mpeg4 -c:a aac -aac_pns 0 " + aac.string());
  expectSameOutput(aac);
}

}  // namespace
}  // namespace corvane::media
