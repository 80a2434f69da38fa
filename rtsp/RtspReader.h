#pragma once
// Reads a camera's H.264 stream from an rtsp:// URL with libavformat, RTP
// interleaved on the RTSP connection (TCP), and hands each access unit in
// Annex B form to a callback on a thread of the reader's own. Credentials go
// in the URL (makeUrl()); Digest and Basic are both answered.
//
// Opening and every read are bounded: no answer to the connection within
// the connect timeout, or no picture within the read timeout, ends the
// stream with Timeout. stop() returns promptly; once it has returned no
// callback runs or will run again. Called from inside a callback, stop()
// returns at once and that call finishes; the thread is then joined by the
// next start() or the destructor. Plain C++, no Qt.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace scoutrix::rtsp {

struct AccessUnit
{
    const uint8_t *data = nullptr; // Annex B; valid during the callback only
    std::size_t size = 0;
    int64_t ptsUs = -1; // the stream's clock; -1 when unknown
    bool key = false; // decodable on its own, parameter sets included
};

enum class ReadError {
    Unauthorized, // the camera refused the credentials
    NotFound, // no such path
    Unreachable, // nothing listens at the address, or the connection failed
    Timeout, // no answer, or no picture, in time
    Closed, // the camera ended the stream or the connection
    NoVideo, // the stream has no H.264 video
    Failed, // anything else; the message says what
};

const char *readErrorText(ReadError error);

struct ReaderOptions
{
    int connectTimeoutMs = 5000; // from start() until the stream is set up
    int readTimeoutMs = 5000; // between two access units
};

class RtspReader
{
public:
    using UnitCallback = std::function<void(const AccessUnit &)>;
    // Runs once, on the reader's thread, when the stream ends by itself;
    // never after stop().
    using EndCallback = std::function<void(ReadError error, const std::string &message)>;

    RtspReader();
    ~RtspReader(); // stop()
    RtspReader(const RtspReader &) = delete;
    RtspReader &operator=(const RtspReader &) = delete;

    // Returns at once; failures to connect come through |onEnd|. A reader
    // that runs is stopped first.
    void start(const std::string &url, UnitCallback onUnit, EndCallback onEnd,
        ReaderOptions options = ReaderOptions());
    void stop();
    // Between start() and the end of the stream or stop().
    bool running() const;

    // rtsp://user:password@host:port/path with the credentials
    // percent-encoded, so any character may be in them.
    static std::string makeUrl(const std::string &host, uint16_t port, const std::string &path,
        const std::string &user = std::string(), const std::string &password = std::string());
    // The URL with its password replaced by "***", for logs.
    static std::string redacted(const std::string &url);

private:
    struct Impl;
    mutable std::mutex m_mutex; // d and m_thread: a callback may stop while the owner looks
    std::shared_ptr<Impl> d; // shared with the thread, which may outlive a stop from a callback
    std::thread m_thread;
};

} // namespace scoutrix::rtsp
