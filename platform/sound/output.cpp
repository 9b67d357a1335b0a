// Sound output over Qt Multimedia. Every sink lives on one thread of its own
// with its own event loop: a pull-mode sink is fed from its thread's loop,
// and the GUI thread blocks (the save chime waits 406 ms) while it plays.
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QByteArray>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/sound/sound.h"

namespace sound {
namespace {

// Hands out the samples, from the start again when looping; at the end of a
// single pass it reports nothing more and the sink goes idle.
class LoopSource : public QIODevice {
 public:
  explicit LoopSource(QByteArray data) : data_(std::move(data)) {}
  void setLooping(bool on) { looping_ = on; }
  void rewind() { pos_ = 0; }
  qint64 position() const { return pos_; }
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override {
    if (looping_ && !data_.isEmpty()) return qint64{1} << 30;
    return (data_.size() - pos_) + QIODevice::bytesAvailable();
  }

 protected:
  qint64 readData(char* out, qint64 max) override {
    const qint64 size = data_.size();
    qint64 done = 0;
    while (done < max && size > 0) {
      if (pos_ >= size) {
        if (!looping_) break;
        pos_ = 0;
      }
      const qint64 n = std::min(max - done, size - pos_);
      std::memcpy(out + done, data_.constData() + pos_, static_cast<std::size_t>(n));
      pos_ += n;
      done += n;
    }
    return done;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray data_;
  qint64 pos_ = 0;
  bool looping_ = false;
};

struct Voice {
  WavFormat wav;
  QAudioFormat format;
  QByteArray pcm;
  std::unique_ptr<LoopSource> source;
  std::unique_ptr<QAudioSink> sink;
  bool started = false;
  bool looping = false;
};

struct Engine {
  QThread thread;
  QObject* context = nullptr;  // lives on `thread`; calls are queued to it
  QAudioDevice device;
  std::map<int, Voice> voices;  // touched only on `thread`

  template <typename F>
  void run(F&& f) {
    QMetaObject::invokeMethod(context, std::forward<F>(f), Qt::BlockingQueuedConnection);
  }
};

Engine* engine = nullptr;
bool backendUsed = false;  // its server connection then lives until exit
std::optional<bool> forcedAvailability;
std::function<bool()> deviceOpener;  // empty: the real device is opened

std::optional<QAudioFormat::SampleFormat> sampleFormatFor(int bits) {
  switch (bits) {
    case 8: return QAudioFormat::UInt8;
    case 16: return QAudioFormat::Int16;
    case 32: return QAudioFormat::Int32;
    default: return std::nullopt;
  }
}

void stopVoice(Voice& v) {
  if (v.sink) v.sink->stop();
  if (v.source) {
    v.source->close();
    v.source->rewind();
  }
  v.started = false;
}

// A listed device can still refuse to play (a sound server that turns the
// client away, a card another program holds exclusively): the output counts
// only once a sink on it has really started. Runs on the sound thread, where
// the sinks live.
bool DeviceOpens(const QAudioDevice& device) {
  if (device.isNull()) return false;
  QAudioSink probe(device, device.preferredFormat());
  QIODevice* io = probe.start();
  const bool opened = io && probe.error() == QAudio::NoError && probe.state() != QAudio::StoppedState;
  probe.stop();
  return opened;
}

void StopEngine() {
  engine->thread.quit();
  engine->thread.wait();
  delete engine;
  engine = nullptr;
}

}  // namespace

void SetOutputAvailableForTests(std::optional<bool> available) { forcedAvailability = available; }
void SetDeviceOpenerForTests(std::function<bool()> opener) { deviceOpener = std::move(opener); }

bool InitSound() {
  if (engine) return true;
  backendUsed = true;
  QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (forcedAvailability && !*forcedAvailability) return false;
  engine = new Engine;
  engine->device = device;
  engine->context = new QObject;
  engine->context->moveToThread(&engine->thread);
  QObject::connect(&engine->thread, &QThread::finished, engine->context, &QObject::deleteLater);
  engine->thread.setObjectName(QStringLiteral("sound output"));
  engine->thread.start();
  if (forcedAvailability) return true;
  bool opened = false;
  engine->run([&] { opened = deviceOpener ? deviceOpener() : DeviceOpens(engine->device); });
  if (!opened) StopEngine();
  return opened;
}

bool CatchSound(int number, std::span<const std::uint8_t> wavFile) {
  if (!engine) return false;
  const std::optional<WavFormat> wav = ParseWav(wavFile);
  if (!wav) return false;
  const auto sampleFormat = sampleFormatFor(wav->bitsPerSample);
  if (!sampleFormat || wav->channels <= 0 || wav->sampleRate <= 0) return false;
  if (wav->dataOffset > wavFile.size() || wav->dataSize > wavFile.size() - wav->dataOffset) return false;

  Voice v;
  v.wav = *wav;
  v.format.setSampleRate(wav->sampleRate);
  v.format.setChannelCount(wav->channels);
  v.format.setSampleFormat(*sampleFormat);
  v.pcm = QByteArray(reinterpret_cast<const char*>(wavFile.data() + wav->dataOffset),
                     static_cast<qsizetype>(wav->dataSize));
  engine->run([&] {
    auto it = engine->voices.find(number);
    if (it != engine->voices.end()) stopVoice(it->second);
    engine->voices.insert_or_assign(number, std::move(v));
  });
  return true;
}

void PlaySound(int number, bool loop) {
  if (!engine) return;
  engine->run([&] {
    auto it = engine->voices.find(number);
    if (it == engine->voices.end()) return;
    Voice& v = it->second;
    stopVoice(v);
    if (!v.source) v.source = std::make_unique<LoopSource>(v.pcm);
    if (!v.sink) v.sink = std::make_unique<QAudioSink>(engine->device, v.format);
    v.source->setLooping(loop);
    v.source->open(QIODevice::ReadOnly);
    v.looping = loop;
    v.started = true;
    v.sink->start(v.source.get());
  });
}

void StopSound(int number) {
  if (!engine) return;
  engine->run([&] {
    auto it = engine->voices.find(number);
    if (it != engine->voices.end()) stopVoice(it->second);
  });
}

void FreeSounds() {
  if (!engine) return;
  engine->run([] {
    for (auto& [n, v] : engine->voices) {
      stopVoice(v);
      v.sink.reset();  // deleted on the thread that made it
    }
    engine->voices.clear();
  });
  StopEngine();
}

void EndProcess(int code) {
  std::fflush(nullptr);
  if (backendUsed) ::_exit(code);
  std::exit(code);
}

std::optional<SoundState> InspectSound(int number) {
  if (!engine) return std::nullopt;
  std::optional<SoundState> out;
  engine->run([&] {
    auto it = engine->voices.find(number);
    if (it == engine->voices.end()) return;
    const Voice& v = it->second;
    SoundState s;
    s.format = v.wav;
    s.samples.assign(reinterpret_cast<const std::uint8_t*>(v.pcm.constData()),
                     reinterpret_cast<const std::uint8_t*>(v.pcm.constData()) + v.pcm.size());
    s.started = v.started;
    s.looping = v.looping;
    s.position = v.source ? static_cast<std::size_t>(v.source->position()) : 0;
    out = std::move(s);
  });
  return out;
}

}  // namespace sound
