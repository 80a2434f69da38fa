// An emulated camera's RTSP service read back through RtspReader and the
// player's decoder: the picture is the camera's scene and follows its image
// settings, credentials are checked, and the reader's ends (the camera gone,
// a stop while pictures flow, nothing answering) are prompt and final.

#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ConfigRecords.h"
#include "EmulatorFixture.h"
#include "H264Decoder.h"
#include "NetSdk.h"
#include "Protocol.h"
#include "RtspReader.h"
#include "RtspServer.h"

using namespace scoutrix;
using devsim::RtspServer;
using devsim::RtspServerOptions;
using rtsp::AccessUnit;
using rtsp::ReadError;
using rtsp::RtspReader;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t ipv4(int a, int b, int c, int d)
{
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d);
}

// What one reader saw, filled on its thread.
struct Sink
{
    std::mutex mutex;
    std::condition_variable changed;
    play::H264Decoder decoder;
    QImage picture; // the first one decoded
    QImage latest;
    int units = 0;
    int keyUnits = 0;
    uint64_t firstStamp = 0; // send time of the first access unit, microseconds
    bool ended = false;
    ReadError error = ReadError::Failed;
    std::string message;

    RtspReader::UnitCallback onUnit()
    {
        return [this](const AccessUnit &au) {
            uint64_t stamp = 0;
            const bool stamped = proto::findStreamStamp(au.data, au.size, stamp);
            QImage decoded;
            decoder.feedAccessUnit(
                au.data, au.size, [&](play::DecodedFrame &&f) { decoded = f.image; });
            std::lock_guard<std::mutex> lock(mutex);
            if (units++ == 0 && stamped)
                firstStamp = stamp;
            keyUnits += au.key;
            if (picture.isNull() && !decoded.isNull())
                picture = decoded;
            if (!decoded.isNull())
                latest = decoded;
            changed.notify_all();
        };
    }

    RtspReader::EndCallback onEnd()
    {
        return [this](ReadError e, const std::string &text) {
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
            error = e;
            message = text;
            changed.notify_all();
        };
    }

    // A look at the fields while the reader may still fill them.
    template <typename Fn> auto with(Fn fn)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return fn(*this);
    }

    template <typename Pred> bool waitFor(int ms, Pred pred)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred(*this); });
    }
};

// Mean absolute difference of the two pictures' RGB over the rows above the
// clock strip (the only part that differs from frame to frame).
double difference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 255;
    const int rows = a.height() * 17 / 20;
    double sum = 0;
    for (int y = 0; y < rows; ++y) {
        const QRgb *pa = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const QRgb *pb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            sum += std::abs(qRed(pa[x]) - qRed(pb[x])) + std::abs(qGreen(pa[x]) - qGreen(pb[x]))
                + std::abs(qBlue(pa[x]) - qBlue(pb[x]));
        }
    }
    return sum / (3.0 * rows * a.width());
}

bool isOrange(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) > 90 && qGreen(c) < 170 && qBlue(c) < 60;
}

// The scene's solid corner marker: top right as drawn, top left mirrored,
// bottom right rolled.
enum class Marker { Right, Left, BottomRight, None };
Marker markerOf(const QImage &p)
{
    const int x0 = p.width() / 48, x1 = p.width() - 1 - x0, y0 = p.height() / 48,
              y1 = p.height() - 1 - y0;
    const bool right = isOrange(p.pixel(x1, y0));
    const bool left = isOrange(p.pixel(x0, y0));
    const bool bottom = isOrange(p.pixel(x1, y1)) || isOrange(p.pixel(x0, y1));
    if (bottom)
        return right || left            ? Marker::None
            : isOrange(p.pixel(x1, y1)) ? Marker::BottomRight
                                        : Marker::None;
    return right && !left ? Marker::Right : left && !right ? Marker::Left : Marker::None;
}

// The picture the scene encoder draws for |format| and |look|, decoded.
QImage referencePicture(const devsim::LiveStreamFormat &format, const devsim::SceneLook &look)
{
    devsim::SceneEncoder encoder;
    std::string error;
    if (!encoder.open(format, error))
        return QImage();
    play::H264Decoder decoder;
    QImage out;
    std::vector<uint8_t> au;
    for (int n = 0; n < 3 && out.isNull(); ++n) {
        if (encoder.encode(n, look, n == 0, au) && !au.empty())
            decoder.feedAccessUnit(
                au.data(), au.size(), [&](play::DecodedFrame &&f) { out = f.image; });
    }
    return out;
}

// A TCP port on |address| where nothing listens (bound, then let go).
uint16_t deadPort(uint32_t address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

// A bare RTSP client on a socket: sends |request| and returns the reply's
// head (and body, when it has a Content-Length), or "" when none came.
std::string ask(int fd, const std::string &request)
{
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
        return std::string();
    std::string in;
    char buf[4096];
    timeval tv { 5, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (;;) {
        const std::size_t head = in.find("\r\n\r\n");
        if (head != std::string::npos) {
            const std::size_t cl = in.find("Content-Length: ");
            const std::size_t body
                = cl == std::string::npos || cl > head ? 0 : std::stoul(in.substr(cl + 16));
            if (in.size() >= head + 4 + body)
                return in;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return std::string();
        in.append(buf, std::size_t(n));
    }
}

} // namespace

class TestRtsp : public QObject
{
    Q_OBJECT

private:
    devsim::Fleet m_fleet;
    std::unique_ptr<devsim::Emulator> m_emu;
    RtspServerOptions m_options;
    std::unique_ptr<RtspServer> m_server;
    int32_t m_login = 0;

    const devsim::RtspMount &mount(const std::string &path) const
    {
        for (const auto &m : m_options.mounts) {
            if (m.path == path)
                return m;
        }
        return m_options.mounts.front();
    }

    std::string url(const std::string &path, const std::string &password = "739204",
        const std::string &user = "admin") const
    {
        return RtspReader::makeUrl(
            fixture::ip(m_fleet.devices[0].ip), m_server->port(), path, user, password);
    }

    // Room for a loaded machine (and the thread sanitizer) to set up a path.
    static rtsp::ReaderOptions patient()
    {
        rtsp::ReaderOptions o;
        o.connectTimeoutMs = 12000;
        return o;
    }

    // The first picture the path gives, or a null image; |sink| keeps the rest.
    static QImage readPicture(const std::string &url, Sink &sink, int timeoutMs = 15000)
    {
        RtspReader reader;
        reader.start(url, sink.onUnit(), sink.onEnd(), patient());
        sink.waitFor(timeoutMs, [](Sink &s) { return !s.picture.isNull() || s.ended; });
        reader.stop();
        return sink.picture;
    }

    void setImage(int offset, uint8_t value)
    {
        std::vector<uint8_t> image(devsim::ImageRecordSize);
        int32_t got = 0;
        QVERIFY(
            NetSdk_GetConfig(m_login, CmdImage, 0, image.data(), int32_t(image.size()), &got, 5000)
            >= 0);
        image[std::size_t(offset)] = value;
        QCOMPARE(
            NetSdk_SetConfig(m_login, CmdImage, 0, image.data(), int32_t(image.size()), 5000), 0);
    }

private slots:
    void initTestCase()
    {
        NetSdk_Init(0, 0);
        m_fleet = devsim::generatedFleet(1);
        devsim::DeviceSpec &d = m_fleet.devices[0];
        d.type = 2;
        d.channels = 1;
        d.model = "SX-IPC-4M";
        d.ip = ipv4(127, 0, 41, 11);
        d.gateway = ipv4(127, 0, 41, 1);
        m_emu = fixture::start(m_fleet);
        QVERIFY(m_emu);
        std::string error;
        QVERIFY2(RtspServer::optionsFor(*m_emu, 0, d, m_options, error), error.c_str());
        QCOMPARE(int(m_options.mounts.size()), 2);
        QCOMPARE(m_options.mounts[0].path, std::string("/ch0/main"));
        QCOMPARE(m_options.mounts[1].path, std::string("/ch0/sub"));
        m_server = std::make_unique<RtspServer>(m_options);
        QVERIFY2(m_server->start(error), error.c_str());
        QVERIFY(m_server->port() != 0);
        m_login = fixture::login(*m_emu, 0);
        QVERIFY(m_login > 0);
    }

    void cleanupTestCase()
    {
        if (m_login > 0)
            NetSdk_Logout(m_login);
        m_server.reset();
        m_emu.reset();
    }

    void eachPathServesTheCamerasSceneWhileWatched()
    {
        QCOMPARE(m_server->encoders(), 0);
        const devsim::RtspMount &sub = mount("/ch0/sub");
        const QImage reference = referencePicture(sub.format, devsim::SceneLook());
        QVERIFY(!reference.isNull());

        Sink sink;
        RtspReader reader;
        const uint64_t before = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now().time_since_epoch())
                                             .count());
        reader.start(url("/ch0/sub"), sink.onUnit(), sink.onEnd(), patient());
        QVERIFY(sink.waitFor(10000, [](Sink &s) { return !s.picture.isNull() || s.ended; }));
        QVERIFY2(!sink.with([](Sink &s) { return s.ended; }),
            sink.with([](Sink &s) { return s.message; }).c_str());
        QCOMPARE(m_server->encoders(), 1);
        const QImage picture = sink.with([](Sink &s) { return s.picture; });
        QCOMPARE(picture.size(), QSize(sub.format.width, sub.format.height));
        QVERIFY2(difference(picture, reference) < 8,
            QByteArray::number(difference(picture, reference)).constData());
        QCOMPARE(markerOf(picture), Marker::Right);
        // The units are the emulator's own, send-time stamp and all.
        const uint64_t stamp = sink.with([](Sink &s) { return s.firstStamp; });
        QVERIFY(stamp >= before && stamp < before + 10000000);
        // A second client of the path shares its encoder.
        Sink second;
        QVERIFY(!readPicture(url("/ch0/sub"), second).isNull());
        QCOMPARE(m_server->encoders(), 1);
        QVERIFY(sink.waitFor(5000, [](Sink &s) { return s.keyUnits > 0 && s.units > 10; }));
        reader.stop();
        // The last client gone, its encoder stops.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->encoders(), 0, 5000);
        const int64_t sent = m_server->accessUnits();
        QTest::qWait(300);
        QCOMPARE(m_server->accessUnits(), sent);

        // The main path: the main stream's format.
        Sink mainSink;
        const QImage main = readPicture(url("/ch0/main"), mainSink, 15000);
        QVERIFY2(!main.isNull(), mainSink.message.c_str());
        QCOMPARE(
            main.size(), QSize(mount("/ch0/main").format.width, mount("/ch0/main").format.height));
        QCOMPARE(markerOf(main), Marker::Right);
    }

    void thePictureFollowsTheImageSettings()
    {
        const devsim::RtspMount &sub = mount("/ch0/sub");
        devsim::SceneLook mirrored;
        mirrored.mirror = true;
        const QImage reference = referencePicture(sub.format, mirrored);

        setImage(ImageRecord::Mirror, 1);
        Sink sink;
        const QImage picture = readPicture(url("/ch0/sub"), sink);
        setImage(ImageRecord::Mirror, 0);
        QVERIFY2(!picture.isNull(), sink.message.c_str());
        QCOMPARE(markerOf(picture), Marker::Left);
        QVERIFY2(difference(picture, reference) < 8,
            QByteArray::number(difference(picture, reference)).constData());
        QVERIFY(difference(picture, referencePicture(sub.format, devsim::SceneLook())) > 20);

        // A change shows while the stream runs, not only on the next one.
        Sink running;
        RtspReader reader;
        reader.start(url("/ch0/sub"), running.onUnit(), running.onEnd(), patient());
        QVERIFY(running.waitFor(10000, [](Sink &s) { return !s.picture.isNull() || s.ended; }));
        QCOMPARE(markerOf(running.with([](Sink &s) { return s.picture; })), Marker::Right);
        setImage(ImageRecord::Roll, 1);
        const bool rolled = running.waitFor(
            5000, [](Sink &s) { return markerOf(s.latest) == Marker::BottomRight; });
        reader.stop();
        setImage(ImageRecord::Roll, 0);
        QVERIFY(rolled);
    }

    void wrongCredentialsAreRefused()
    {
        const struct
        {
            const char *user;
            const char *password;
        } wrong[] = { { "admin", "739205" }, { "nobody", "739204" }, { "", "" } };
        for (const auto &w : wrong) {
            Sink sink;
            RtspReader reader;
            reader.start(
                url("/ch0/sub", w.password, w.user), sink.onUnit(), sink.onEnd(), patient());
            QVERIFY(sink.waitFor(10000, [](Sink &s) { return s.ended; }));
            QCOMPARE(int(sink.error), int(ReadError::Unauthorized));
            QCOMPARE(sink.units, 0);
            QVERIFY(!reader.running());
        }
        QCOMPARE(m_server->encoders(), 0);

        Sink unknown;
        RtspReader reader;
        reader.start(url("/ch9/main"), unknown.onUnit(), unknown.onEnd(), patient());
        QVERIFY(unknown.waitFor(10000, [](Sink &s) { return s.ended; }));
        QCOMPARE(int(unknown.error), int(ReadError::NotFound));
    }

    void credentialsMayHoldAnyCharacter()
    {
        // Digest is answered with the decoded password; a colon, an at sign
        // or a slash in it must not cut the URL.
        RtspServerOptions o = m_options;
        o.mounts.resize(1);
        o.mounts[0] = mount("/ch0/sub");
        o.users = { { "op er", "p@ss:w/rd%?" } };
        RtspServer server(o);
        std::string error;
        QVERIFY2(server.start(error), error.c_str());
        Sink sink;
        const std::string host = fixture::ip(o.address);
        QVERIFY(!readPicture(
            RtspReader::makeUrl(host, server.port(), "/ch0/sub", "op er", "p@ss:w/rd%?"), sink)
                     .isNull());
        Sink refused;
        readPicture(RtspReader::makeUrl(host, server.port(), "/ch0/sub", "op er", "p@ss:w/rd"),
            refused, 5000);
        QCOMPARE(int(refused.error), int(ReadError::Unauthorized));
    }

    void theCameraGoneEndsTheStream()
    {
        const int threadsBefore = threadCount();
        RtspServer server(m_options);
        std::string error;
        QVERIFY2(server.start(error), error.c_str());
        Sink sink;
        RtspReader reader;
        reader.start(RtspReader::makeUrl(fixture::ip(m_options.address), server.port(), "/ch0/sub",
                         "admin", "739204"),
            sink.onUnit(), sink.onEnd(), patient());
        QVERIFY(sink.waitFor(10000, [](Sink &s) { return s.units > 5 || s.ended; }));
        QVERIFY2(!sink.with([](Sink &s) { return s.ended; }),
            sink.with([](Sink &s) { return s.message; }).c_str());
        QVERIFY(threadCount() > threadsBefore + 2); // loop, encoder, reader, the pipeline's

        auto t0 = Clock::now();
        server.stop();
        QVERIFY(Clock::now() - t0 < std::chrono::seconds(3));
        QCOMPARE(server.encoders(), 0);
        QVERIFY(sink.waitFor(3000, [](Sink &s) { return s.ended; }));
        QCOMPARE(int(sink.error), int(ReadError::Closed));
        QVERIFY(!reader.running());
        t0 = Clock::now();
        reader.stop();
        QVERIFY(Clock::now() - t0 < std::chrono::milliseconds(500));
        // The server's loop, its encoders and the pipeline's threads are gone.
        QTRY_VERIFY2_WITH_TIMEOUT(threadCount() <= threadsBefore,
            (QByteArray::number(threadCount()) + " threads, " + QByteArray::number(threadsBefore)
                + " before")
                .constData(),
            5000);
    }

    void aClientThatVanishesReleasesTheEncoder()
    {
        // No TEARDOWN: the connection just closes after PLAY.
        RtspServerOptions o = m_options;
        o.users.clear();
        RtspServer server(o);
        std::string error;
        QVERIFY2(server.start(error), error.c_str());
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(o.address);
        sa.sin_port = htons(server.port());
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        const std::string base = server.url("/ch0/sub");
        const std::string sdp = ask(
            fd, "DESCRIBE " + base + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n");
        QVERIFY2(sdp.rfind("RTSP/1.0 200", 0) == 0, sdp.c_str());
        QVERIFY(sdp.find("H264/90000") != std::string::npos);
        QVERIFY(sdp.find("sprop-parameter-sets") != std::string::npos);
        // Only the interleaved transport is offered.
        const std::string udp = ask(fd,
            "SETUP " + base
                + "/stream=0 RTSP/1.0\r\nCSeq: 2\r\n"
                  "Transport: RTP/AVP;unicast;client_port=40000-40001\r\n\r\n");
        QVERIFY2(udp.rfind("RTSP/1.0 461", 0) == 0, udp.c_str());
        const std::string setup = ask(fd,
            "SETUP " + base
                + "/stream=0 RTSP/1.0\r\nCSeq: 3\r\n"
                  "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
        QVERIFY2(setup.rfind("RTSP/1.0 200", 0) == 0, setup.c_str());
        const std::size_t at = setup.find("Session: ");
        QVERIFY(at != std::string::npos);
        const std::string session = setup.substr(at + 9, setup.find_first_of(";\r", at) - at - 9);
        const std::string play
            = ask(fd, "PLAY " + base + " RTSP/1.0\r\nCSeq: 4\r\nSession: " + session + "\r\n\r\n");
        QVERIFY2(play.rfind("RTSP/1.0 200", 0) == 0, play.c_str());
        QCOMPARE(server.encoders(), 1);
        const int64_t before = server.accessUnits();
        QTRY_VERIFY_WITH_TIMEOUT(server.accessUnits() > before + 5, 5000);
        ::close(fd);
        QTRY_COMPARE_WITH_TIMEOUT(server.encoders(), 0, 5000);
    }

    void noCallbackAfterStop()
    {
        // Stops at different moments: while connecting, right after the
        // first unit, and later while units flow.
        for (const int afterUnits : { 0, 1, 1, 12, 25 }) {
            std::atomic<int> units { 0 }, late { 0 }, ends { 0 };
            std::atomic<bool> stopped { false };
            RtspReader reader;
            reader.start(
                url("/ch0/sub"),
                [&](const AccessUnit &au) {
                    QVERIFY(au.size > 4);
                    // Slow consumer: the stop lands while a callback runs.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    if (stopped)
                        ++late;
                    ++units;
                },
                [&](ReadError, const std::string &) {
                    if (stopped)
                        ++late;
                    ++ends;
                },
                patient());
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (units < afterUnits && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            QVERIFY(units >= afterUnits);
            const auto t0 = Clock::now();
            reader.stop();
            stopped = true;
            QVERIFY(Clock::now() - t0 < std::chrono::milliseconds(700));
            const int seen = units;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            QCOMPARE(late.load(), 0);
            QCOMPARE(units.load(), seen);
            QCOMPARE(ends.load(), 0);
        }

        // A stop from inside the callback ends the stream after that call.
        std::atomic<int> calls { 0 };
        RtspReader reader;
        reader.start(
            url("/ch0/sub"),
            [&](const AccessUnit &) {
                ++calls;
                reader.stop();
            },
            nullptr, patient());
        QTRY_VERIFY_WITH_TIMEOUT(calls > 0, 10000);
        QTest::qWait(200);
        QCOMPARE(calls.load(), 1);
        QVERIFY(!reader.running());
        QTRY_COMPARE_WITH_TIMEOUT(m_server->encoders(), 0, 5000);
    }

    void nothingAnsweringTimesOut()
    {
        // Accepted by the kernel, never answered.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(ipv4(127, 0, 41, 12));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        QCOMPARE(::listen(fd, 4), 0);
        socklen_t len = sizeof sa;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
        Sink silent;
        RtspReader reader;
        rtsp::ReaderOptions o;
        o.connectTimeoutMs = 600;
        auto t0 = Clock::now();
        reader.start(
            RtspReader::makeUrl("127.0.41.12", ntohs(sa.sin_port), "/ch0/main", "admin", "x"),
            silent.onUnit(), silent.onEnd(), o);
        QVERIFY(silent.waitFor(5000, [](Sink &s) { return s.ended; }));
        const auto took = Clock::now() - t0;
        QCOMPARE(int(silent.error), int(ReadError::Timeout));
        QVERIFY(took >= std::chrono::milliseconds(500) && took < std::chrono::milliseconds(2500));
        ::close(fd);

        Sink refused;
        reader.start(
            RtspReader::makeUrl("127.0.41.12", deadPort(ipv4(127, 0, 41, 12)), "/ch0/main"),
            refused.onUnit(), refused.onEnd(), o);
        QVERIFY(refused.waitFor(5000, [](Sink &s) { return s.ended; }));
        QCOMPARE(int(refused.error), int(ReadError::Unreachable));
    }

    void urls()
    {
        QCOMPARE(RtspReader::makeUrl("127.0.41.11", 554, "/ch0/main"),
            std::string("rtsp://127.0.41.11:554/ch0/main"));
        QCOMPARE(RtspReader::makeUrl("127.0.41.11", 8554, "ch1/sub", "admin", "a:b@c/d e"),
            std::string("rtsp://admin:a%3Ab%40c%2Fd%20e@127.0.41.11:8554/ch1/sub"));
        QCOMPARE(RtspReader::redacted("rtsp://admin:secret@127.0.41.11:554/ch0/main"),
            std::string("rtsp://admin:***@127.0.41.11:554/ch0/main"));
        // An at sign after the host is the path's, not a password's end.
        QCOMPARE(RtspReader::redacted("rtsp://127.0.41.11:554/a:b@c"),
            std::string("rtsp://127.0.41.11:554/a:b@c"));
        QCOMPARE(m_server->url("/ch0/sub"),
            "rtsp://127.0.41.11:" + std::to_string(m_server->port()) + "/ch0/sub");
    }

    void theServerListensOnLoopbackOnly()
    {
        RtspServerOptions o = m_options;
        o.address = ipv4(10, 0, 0, 1);
        RtspServer server(o);
        std::string error;
        QVERIFY(!server.start(error));
        QVERIFY(!error.empty());
    }
};

QTEST_GUILESS_MAIN(TestRtsp)
#include "tst_rtsp.moc"
