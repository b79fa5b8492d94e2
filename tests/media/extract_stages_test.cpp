// The stages of the extraction on their own: the channel between them, the placement of frames
// on the timeline, the scaled rates, the chunked rate conversion against one converter over the
// whole run, the packet list, the PCM mixer against the decoder and the downmixer, and the
// downmixer's own sums against libswresample, and the demuxer that a file's first bytes make
// evident.
extern "C" {
#include <libavutil/avstring.h>
}

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media/ffmpeg/audio_decode.hpp"
#include "media/ffmpeg/channel.hpp"
#include "media/ffmpeg/chunk_convert.hpp"
#include "media/ffmpeg/packet_list.hpp"
#include "media/ffmpeg/pcm_mix.hpp"
#include "media/ffmpeg/placement.hpp"
#include "media/ffmpeg/resample.hpp"
#include "support/temp_dir.hpp"

namespace corvane::media::ffmpeg {
namespace {

using corvane::testing::TempDir;
using corvane::testing::writeFile;

TEST(ExtractStages, ChannelGivesItemsInOrderWhateverOrderTheyCameIn) {
  Channel<int> channel(3);
  // Workers finishing out of order: 2 first, then 0, then 1.
  for (const std::uint64_t sequence : {2u, 0u, 1u}) {
    ASSERT_TRUE(channel.push(sequence, static_cast<int>(sequence) * 10));
  }
  std::thread late([&] { EXPECT_TRUE(channel.push(3, 30)); });  // waits until 0 is taken
  for (int expected = 0; expected < 4; ++expected) {
    const auto item = channel.pop();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->first, static_cast<std::uint64_t>(expected));
    EXPECT_EQ(item->second, expected * 10);
  }
  late.join();
  channel.close();
  EXPECT_FALSE(channel.pop());
}

TEST(ExtractStages, ChannelHandsEveryItemOnBetweenManyProducersAndConsumers) {
  // A stage of workers between two channels, as in the extraction: each item is taken once, and
  // what comes out is in order, however the threads are woken.
  constexpr int kItems = 20000;
  Channel<int> in(1);
  Channel<int> out(4);
  std::atomic<int> working{4};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      while (auto item = in.pop()) {
        if (!out.push(item->first, item->second * 2)) break;
      }
      if (--working == 0) out.close();
    });
  }
  std::thread reader([&] {
    for (int i = 0; i < kItems; ++i) ASSERT_TRUE(in.push(static_cast<std::uint64_t>(i), i));
    in.close();
  });
  int expected = 0;
  while (auto item = out.pop()) {
    ASSERT_EQ(item->first, static_cast<std::uint64_t>(expected));
    ASSERT_EQ(item->second, expected * 2);
    ++expected;
  }
  reader.join();
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(expected, kItems);
}

TEST(ExtractStages, CancelledChannelLetsWaitingProducersAndConsumersGo) {
  Channel<int> full(1);
  ASSERT_TRUE(full.push(0, 0));
  Channel<int> empty(1);
  std::atomic<bool> pushed{true};
  std::atomic<bool> popped{true};
  std::thread producer([&] { pushed = full.push(1, 1); });
  std::thread consumer([&] { popped = empty.pop().has_value(); });
  full.cancel();
  empty.cancel();
  producer.join();
  consumer.join();
  EXPECT_FALSE(pushed);
  EXPECT_FALSE(popped);
}

TEST(ExtractStages, LaneRunsItsItemsInTurn) {
  Lane<std::vector<int>> lane;
  std::vector<std::thread> threads;
  const std::atomic<bool> stop{false};
  for (int ticket = 3; ticket >= 0; --ticket) {
    threads.emplace_back([&, ticket] {
      lane.run(
          static_cast<std::uint64_t>(ticket),
          [&](std::vector<int>& seen) { seen.push_back(ticket); }, [&] { return stop.load(); });
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<int> seen;
  lane.run(
      4, [&](std::vector<int>& all) { seen = all; }, [] { return false; });
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
}

struct Frame {
  int rateHz;
  std::optional<double> start;
  std::int64_t count;
};

// Frames of 1024 samples at 48 kHz whose times run `scale` times as fast as their samples.
std::vector<Frame> drifting(int frames, double scale) {
  std::vector<Frame> out;
  for (int i = 0; i < frames; ++i) out.push_back({48000, i * 1024 * scale / 48000.0, 1024});
  return out;
}

TEST(ExtractStages, PlacementStartsARunWhereTheTimesLeaveTheRun) {
  std::vector<Frame> gap = drifting(10, 1.0);
  for (std::size_t i = 5; i < gap.size(); ++i) *gap[i].start += 0.005;
  std::vector<Frame> untimed = drifting(4, 1.0);
  untimed.push_back({48000, std::nullopt, 1024});
  untimed.push_back({44100, std::nullopt, 1024});
  const struct {
    const char* name;
    std::vector<Frame> frames;
    std::vector<std::size_t> newRuns;
    std::vector<std::size_t> inheriting;
  } cases[] = {
      {"contiguous", drifting(200, 1.0), {0}, {}},
      {"a gap of 5 ms", gap, {0, 5}, {}},
      // 0.1 % slow: a batch holds 32 frames, and the run ends at the first batch that starts
      // more than 1 ms from where the run has got to (1.37 ms after 64 frames).
      {"drifting slow", drifting(200, 1.001), {0, 64, 128, 192}, {}},
      {"drifting fast", drifting(200, 0.99935), {0, 96, 192}, {}},
      // Untimed frames continue the run; at a change of rate one starts a run that goes on from
      // where the run before ended.
      {"untimed", untimed, {0, 5}, {5}},
      {"rate change", {{48000, 0.0, 1024}, {44100, 1024 / 48000.0, 1024}}, {0, 1}, {}},
      {"empty frames", {{48000, 0.0, 0}, {48000, 0.0, 1024}, {48000, 0.5, 0}}, {1}, {}},
  };
  for (const auto& c : cases) {
    Placement placement;
    std::vector<std::size_t> newRuns;
    std::vector<std::size_t> inheriting;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      const Frame& f = c.frames[i];
      const Placement::Decision decision = placement.add(f.rateHz, f.start, f.count);
      if (decision.newRun) newRuns.push_back(i);
      if (decision.inheritsStart) inheriting.push_back(i);
      if (decision.newRun) {
        EXPECT_EQ(decision.runStartSeconds, f.start) << c.name << " " << i;
      }
    }
    EXPECT_EQ(newRuns, c.newRuns) << c.name;
    EXPECT_EQ(inheriting, c.inheriting) << c.name;
  }
}

TEST(ExtractStages, ScaledRatesKeepTheRatio) {
  const struct {
    double rate;
    int input;
    std::optional<std::pair<int, int>> scaled;  // input, output
  } cases[] = {
      {8000, 48000, {{48000, 8000}}},     {16000, 44100, {{44100, 16000}}},
      {22050.5, 48000, {{96000, 44101}}}, {48000, 48000, {{48000, 48000}}},
      {0, 48000, std::nullopt},           {-8000, 48000, std::nullopt},
      {NAN, 48000, std::nullopt},         {INFINITY, 48000, std::nullopt},
      {8000, 999, std::nullopt},  // below any real track's rate
  };
  for (const auto& c : cases) {
    const std::optional<ScaledRates> got = scaledRates(c.rate, c.input);
    ASSERT_EQ(got.has_value(), c.scaled.has_value()) << c.rate;
    if (!got) continue;
    EXPECT_EQ(got->input, c.scaled->first) << c.rate;
    EXPECT_EQ(got->output, c.scaled->second) << c.rate;
  }
}

// A file's first bytes: a box of `size` and `type`, then `rest`.
std::string boxHead(std::uint32_t size, const std::string& type, const std::string& rest) {
  const std::string sizeBytes{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                              static_cast<char>(size >> 8), static_cast<char>(size)};
  return sizeBytes + type + rest;
}

TEST(ExtractStages, EvidentDemuxerIsTheOneTheProbeIsSureOf) {
  using namespace std::string_literals;
  const std::string zeros(8, '\0');
  const std::string mxfHeader = "\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x01\x02\x04\x00"s;
  const struct {
    std::string head;
    const char* demuxer;  // nothing: left to the probe
  } cases[] = {
      {boxHead(24, "ftyp", "mp42" + zeros), "mov"},
      {boxHead(20, "ftyp", "qt  " + zeros), "mov"},
      {boxHead(4096, "moov", boxHead(108, "mvhd", "")), "mov"},
      {boxHead(1, "mdat", "\0\0\0\0\0\0\x10\0"s), "mov"},  // a 64-bit size
      {boxHead(1, "mdat", zeros), nullptr},                // a 64-bit size too small for the header
      {boxHead(0, "mdat", zeros), "mov"},                  // to the end of the file
      {boxHead(20, "ftyp", "jp2 " + zeros), nullptr},      // a JPEG 2000 image
      {boxHead(4, "ftyp", "mp42" + zeros), nullptr},       // no box is 4 bytes long
      {boxHead(8, "free", boxHead(8, "wide", "")), nullptr},  // not certain to the probe
      {mxfHeader, "mxf"},
      {mxfHeader.substr(0, 13) + "\x03\x04\x00"s, nullptr},  // a body partition
      {"RIFF\x24\0\0\0WAVEfmt "s, nullptr},                  // the probe is nearly sure of WAV only
      {"RIFF\x24\0\0\0AVI LIST"s, nullptr},
      {"RF64\xff\xff\xff\xffWAVEds64"s, nullptr},
      {boxHead(24, "ftyp", "mp4"), nullptr},  // too short to tell
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes(64 + AVPROBE_PADDING_SIZE, 0);
    std::copy(c.head.begin(), c.head.end(), bytes.begin());
    const char* got = evidentDemuxer(bytes.data(), std::min<std::size_t>(c.head.size(), 64));
    EXPECT_STREQ(got, c.demuxer) << c.head;
    if (got == nullptr) continue;
    // The probe, given the same bytes, is sure of the same demuxer.
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = bytes.data();
    probe.buf_size = 64;
    int score = 0;
    const AVInputFormat* probed = av_probe_input_format2(&probe, 1, &score);
    ASSERT_NE(probed, nullptr) << c.head;
    EXPECT_TRUE(av_match_name(got, probed->name)) << c.head << " probed as " << probed->name;
    EXPECT_EQ(score, AVPROBE_SCORE_MAX) << c.head;
  }
}

// What one converter gives for the whole of `input`.
std::vector<float> convertInOnePass(const std::vector<float>& input, const ScaledRates& rates) {
  SwrPtr swr = makeMonoConverter(rates);
  EXPECT_TRUE(swr);
  std::vector<float> out;
  std::vector<float> buffer;
  for (std::size_t at = 0; at < input.size(); at += 4096) {
    const int count = static_cast<int>(std::min<std::size_t>(4096, input.size() - at));
    const int got = convertThrough(*swr, input.data() + at, count, buffer);
    EXPECT_GE(got, 0);
    out.insert(out.end(), buffer.begin(), buffer.begin() + std::max(got, 0));
  }
  drainConverter(*swr, buffer, [&](const float* samples, int count) {
    out.insert(out.end(), samples, samples + count);
  });
  return out;
}

// The chunks of a run, converted one by one in `order` (all of them, from the first or the
// last), put back together.
std::vector<float> convertInChunks(const std::vector<float>& input, double rate, bool reversed,
                                   std::size_t* chunks) {
  std::vector<ChunkJob> jobs;
  Chunker chunker(rate, [&](ChunkJob job) {
    jobs.push_back(std::move(job));
    return true;
  });
  const auto shared = std::make_shared<const SampleBuffer>(input.begin(), input.end());
  EXPECT_TRUE(chunker.beginRun(48000, 0.0, false));
  // Handed over in pieces of a frame's size, as the placing stage does.
  for (std::size_t at = 0; at < input.size(); at += 1024) {
    EXPECT_TRUE(chunker.add(shared, at, std::min<std::size_t>(1024, input.size() - at)));
  }
  EXPECT_TRUE(chunker.endRun());
  *chunks = jobs.size();
  std::vector<std::vector<float>> outputs(jobs.size());
  const std::atomic<bool> stop{false};
  const bool serial = !jobs.empty() && jobs.front().serial;
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    // A serial run's chunks go through their one converter in turn, in order only.
    const std::size_t i = reversed && !serial ? jobs.size() - 1 - k : k;
    EXPECT_TRUE(convertChunk(jobs[i], outputs[i], stop));
  }
  std::vector<float> out;
  for (const std::vector<float>& piece : outputs) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

TEST(ExtractStages, ChunkedConversionGivesWhatOneConverterGives) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
  std::vector<float> input(300000);
  for (std::size_t i = 0; i < input.size(); ++i) {
    input[i] = 0.5f * std::sin(static_cast<float>(i) * 0.05f) + (i / 48000 % 2 ? noise(random) : 0);
  }
  for (const double rate : {8000.0, 16000.0, 44100.0, 22050.5, 48000.0}) {
    SCOPED_TRACE(rate);
    const std::vector<float> whole = convertInOnePass(input, *scaledRates(rate, 48000));
    std::size_t chunks = 0;
    const std::vector<float> chunked = convertInChunks(input, rate, false, &chunks);
    EXPECT_GT(chunks, 2u);
    ASSERT_EQ(chunked.size(), whole.size());
    double worst = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      worst = std::max(worst, static_cast<double>(std::fabs(chunked[i] - whole[i])));
    }
    EXPECT_LT(worst, 1e-5);
    // A chunk's samples depend on its input alone, not on what was converted before it.
    EXPECT_TRUE(convertInChunks(input, rate, true, &chunks) == chunked);
  }
}

AVPacket* makePacket(const std::string& bytes, std::int64_t pts, std::int64_t duration, int flags) {
  AVPacket* packet = av_packet_alloc();
  EXPECT_EQ(av_new_packet(packet, static_cast<int>(bytes.size())), 0);
  std::memcpy(packet->data, bytes.data(), bytes.size());
  packet->pts = pts;
  packet->dts = pts;
  packet->duration = duration;
  packet->flags = flags;
  packet->time_base = AVRational{1, 48000};
  return packet;
}

TEST(ExtractStages, PacketListKeepsEachPacketsDataAndTiming) {
  const struct {
    std::string bytes;
    std::int64_t pts;
    std::int64_t duration;
    int flags;
  } packets[] = {
      {"first", 0, 1024, AV_PKT_FLAG_KEY},
      {"", 1024, 1024, 0},
      {std::string(5000, 'x'), 2048, 1023, AV_PKT_FLAG_DISCARD},
  };
  PacketList list;
  for (const auto& p : packets) {
    PacketPtr packet(makePacket(p.bytes, p.pts, p.duration, p.flags));
    ASSERT_TRUE(list.add(*packet));
  }
  PacketList last;
  ASSERT_TRUE(list.copyLast(2, last));
  ASSERT_TRUE(list.seal());
  ASSERT_TRUE(last.seal());
  ASSERT_EQ(list.size(), 3u);
  ASSERT_EQ(last.size(), 2u);
  PacketPtr packet(av_packet_alloc());
  for (std::size_t i = 0; i < 3; ++i) {
    for (const PacketList* from : {&list, &last}) {
      if (from == &last && i == 0) continue;
      ASSERT_TRUE(from->borrow(from == &last ? i - 1 : i, *packet));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet->data),
                            static_cast<std::size_t>(packet->size)),
                packets[i].bytes);
      EXPECT_EQ(packet->pts, packets[i].pts);
      EXPECT_EQ(packet->duration, packets[i].duration);
      EXPECT_EQ(packet->flags, packets[i].flags);
      // Decoders may read a little past the data: it is padded with zeros.
      for (int k = 0; k < AV_INPUT_BUFFER_PADDING_SIZE; ++k)
        EXPECT_EQ(packet->data[packet->size + k], 0);
      PacketList::returnBorrowed(*packet);
    }
  }
}

TEST(ExtractStages, PacketListReadsPacketsListedByPosition) {
  const TempDir dir;
  const std::string contents = "0123456789abcdefghij";
  writeFile(dir / "data", contents);
  const int fd = ::open((dir / "data").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct Listed {
    std::int64_t position;
    int size;
  };
  const struct {
    const char* name;
    std::vector<Listed> packets;
    int loaded;  // what load() returns
  } cases[] = {
      {"one", {{10, 5}}, 0},
      {"the whole file", {{0, 20}}, 0},
      {"past the end", {{15, 10}}, AVERROR_EOF},
      {"one after the other, then apart", {{0, 5}, {5, 7}, {12, 0}, {12, 1}, {15, 5}}, 0},
      {"out of order and repeated", {{8, 4}, {0, 8}, {0, 8}}, 0},
      {"a run that goes past the end", {{10, 5}, {15, 5}, {20, 1}}, AVERROR_EOF},
  };
  PacketBytesPool pool;
  for (PacketBytesPool* from : {static_cast<PacketBytesPool*>(nullptr), &pool}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      PacketList list;
      for (std::size_t i = 0; i < c.packets.size(); ++i) {
        ListedPacket listed;
        listed.position = c.packets[i].position;
        listed.size = c.packets[i].size;
        listed.pts = static_cast<std::int64_t>(i);
        listed.dts = listed.pts;
        listed.duration = 3;
        list.addUnread(listed, AVRational{1, 48000});
      }
      EXPECT_EQ(list.load(fd, from), c.loaded);
      if (c.loaded != 0) continue;
      for (std::size_t i = 0; i < c.packets.size(); ++i) {
        const Listed& listed = c.packets[i];
        PacketPtr packet(av_packet_alloc());
        ASSERT_TRUE(list.borrow(i, *packet));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet->data),
                              static_cast<std::size_t>(packet->size)),
                  contents.substr(static_cast<std::size_t>(listed.position),
                                  static_cast<std::size_t>(listed.size)));
        EXPECT_EQ(packet->pts, static_cast<std::int64_t>(i));
        // Zeroed padding after every packet, as the decoders expect.
        for (int k = 0; k < AV_INPUT_BUFFER_PADDING_SIZE; ++k)
          EXPECT_EQ(packet->data[packet->size + k], 0);
        PacketList::returnBorrowed(*packet);
      }
    }
  }
  ::close(fd);
}

TEST(ExtractStages, PacketBytesPoolReusesItsBuffersAndGivesLargerOnesTheirOwn) {
  AVBufferRef* outliving = nullptr;
  {
    PacketBytesPool pool;
    AVBufferRef* first = pool.get(3000);  // sets the pool's size
    ASSERT_NE(first, nullptr);
    EXPECT_GE(first->size, 3000u);
    std::uint8_t* const data = first->data;
    av_buffer_unref(&first);
    AVBufferRef* again = pool.get(3300);  // a little longer still fits
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->data, data);
    AVBufferRef* larger = pool.get(64 * 1024);
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(larger->size, 64u * 1024u);
    std::memset(larger->data, 1, larger->size);
    av_buffer_unref(&again);
    av_buffer_unref(&larger);
    outliving = pool.get(100);
    ASSERT_NE(outliving, nullptr);
  }
  // A buffer still out when the pool goes is freed as it comes back (the sanitizers check it).
  outliving->data[0] = 1;
  av_buffer_unref(&outliving);
}

TEST(ExtractStages, PcmMixerMixesAsTheDecoderAndTheDownmixer) {
  const struct {
    AVCodecID codec;
    int channels;
    int bytes;
  } cases[] = {
      {AV_CODEC_ID_PCM_S16LE, 2, 2}, {AV_CODEC_ID_PCM_S16BE, 1, 2}, {AV_CODEC_ID_PCM_S24LE, 6, 3},
      {AV_CODEC_ID_PCM_S24LE, 2, 3}, {AV_CODEC_ID_PCM_S24BE, 2, 3}, {AV_CODEC_ID_PCM_S32LE, 3, 4},
      {AV_CODEC_ID_PCM_F32LE, 2, 4}, {AV_CODEC_ID_PCM_F32BE, 8, 4},
  };
  std::mt19937 random(11);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(avcodec_get_name(c.codec)) + " " + std::to_string(c.channels));
    std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters*)> parameters(
        avcodec_parameters_alloc(), [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = c.codec;
    parameters->sample_rate = 48000;
    av_channel_layout_default(&parameters->ch_layout, c.channels);
    parameters->block_align = c.bytes * c.channels;
    parameters->bits_per_coded_sample = 8 * c.bytes;
    const std::optional<PcmMixer> mixer = PcmMixer::forTrack(*parameters);
    ASSERT_TRUE(mixer);
    // Samples of every channel, not a whole number of the four that the stereo paths take at
    // once: random integers, or floats in [-1, 1].
    constexpr int kSamples = 1003;
    std::string bytes;
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < kSamples * c.channels; ++i) {
      if (c.codec == AV_CODEC_ID_PCM_F32LE || c.codec == AV_CODEC_ID_PCM_F32BE) {
        std::uint32_t bits = 0;
        const float v = value(random);
        std::memcpy(&bits, &v, 4);
        if (c.codec == AV_CODEC_ID_PCM_F32BE) bits = __builtin_bswap32(bits);
        bytes.append(reinterpret_cast<const char*>(&bits), 4);
      } else {
        for (int k = 0; k < c.bytes; ++k) bytes.push_back(static_cast<char>(byte(random)));
      }
    }
    PacketPtr packet(makePacket(bytes, 0, kSamples, AV_PKT_FLAG_KEY));
    ASSERT_TRUE(mixer->takes(*packet));
    SampleBuffer mixed;
    mixer->mix(*packet, mixed);

    CodecPtr codec = openAudioCodec(*parameters, AVRational{1, 48000});
    ASSERT_TRUE(codec);
    ASSERT_EQ(avcodec_send_packet(codec.get(), packet.get()), 0);
    FramePtr frame(av_frame_alloc());
    ASSERT_EQ(avcodec_receive_frame(codec.get(), frame.get()), 0);
    Downmixer downmixer;
    std::vector<float> decoded;
    ASSERT_TRUE(downmixer.mix(*frame, decoded));
    ASSERT_EQ(mixed.size(), decoded.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) EXPECT_NEAR(mixed[i], decoded[i], 1e-6) << i;
  }
}

TEST(ExtractStages, DownmixerSumsPlanarFloatAsLibswresampleDoes) {
  // Layouts where the converter scales one channel, sums two, or adds up more; values with
  // negative zeros, tiny and large magnitudes, whose sums show any other order of operations.
  // The usual layouts of 1 to 8 channels (mono, stereo, 3.0, quad, 5.0, 5.1, 6.1, 7.1).
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::uniform_int_distribution<int> kind(0, 9);
  for (int channels = 1; channels <= 8; ++channels) {
    SCOPED_TRACE(channels);
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    Downmixer downmixer;
    SwrContext* raw = nullptr;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    ASSERT_EQ(swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, 48000, &layout,
                                  AV_SAMPLE_FMT_FLTP, 48000, 0, nullptr),
              0);
    SwrPtr reference(raw);
    ASSERT_EQ(swr_init(raw), 0);
    for (int round = 0; round < 3; ++round) {
      FramePtr frame(av_frame_alloc());
      frame->format = AV_SAMPLE_FMT_FLTP;
      frame->sample_rate = 48000;
      frame->nb_samples = 1024;
      ASSERT_EQ(av_channel_layout_copy(&frame->ch_layout, &layout), 0);
      ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
      for (int c = 0; c < layout.nb_channels; ++c) {
        auto* plane = reinterpret_cast<float*>(frame->extended_data[c]);
        for (int i = 0; i < frame->nb_samples; ++i) {
          const int k = kind(random);
          plane[i] = k == 0   ? -0.0f
                     : k == 1 ? value(random) * 1e-30f
                     : k == 2 ? value(random) * 1e30f
                              : value(random);
        }
      }
      std::vector<float> expected(1024);
      auto* expectedData = reinterpret_cast<std::uint8_t*>(expected.data());
      ASSERT_EQ(swr_convert(raw, &expectedData, 1024,
                            const_cast<const std::uint8_t**>(frame->extended_data), 1024),
                1024);
      std::vector<float> mixed;
      ASSERT_TRUE(downmixer.mix(*frame, mixed));
      ASSERT_EQ(mixed.size(), expected.size());
      EXPECT_EQ(std::memcmp(mixed.data(), expected.data(), mixed.size() * sizeof(float)), 0);
      // The first frame shows that the sums agree; the converter is not needed after it.
      EXPECT_TRUE(downmixer.mixesDirectly());
    }
  }
}

}  // namespace
}  // namespace corvane::media::ffmpeg
