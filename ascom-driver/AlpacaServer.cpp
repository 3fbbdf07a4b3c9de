/*
 * Offers one camera over HTTP in the Alpaca form and answers UDP discovery datagrams with the HTTP
 * port. libmicrohttpd calls Access for a request, which gathers the form body into a Request and
 * then hands it to Answer. Answer looks the member up in a table and runs it on the ICamera inside
 * the apartment, which keeps the camera calls on one thread when it is a ThreadApartment. The
 * result goes out in a JSON envelope, or piece by piece through a Stream for images. Start opens
 * the HTTP port before discovery, and the destructor stops both before it releases the camera.
 */
#include "AlpacaServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "AscomBuild.h"
#include "platform/Profile.h"

namespace zylar::ascom {

namespace zp = zylar::platform;

// ---------------------------------------------------------------------------
// The apartment thread.

ThreadApartment::ThreadApartment() : m_thread([this] {
  // The mutex is held for the whole loop except while a call runs or the thread waits.
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_stop || !m_calls.empty(); });
    // An empty queue here means m_stop is set. Calls still queued at that time are run first, so
    // no caller is left waiting.
    if (m_calls.empty()) return;
    std::function<void()>* call = m_calls.front();
    // Unlocked during the call so that other threads can queue theirs meanwhile.
    lock.unlock();
    (*call)();
    lock.lock();
    // Removed only after the call has returned: Run takes the disappearance of its pointer as the
    // sign that the results are ready.
    m_calls.pop_front();
    // Callers and this thread wait on the same condition variable, so waking just one could wake
    // the wrong one.
    m_wake.notify_all();
  }
}) {}

// Sets the flag under the mutex, so the thread cannot miss it between its test and its wait, then
// waits until the queue has run dry.
ThreadApartment::~ThreadApartment() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

// Runs the call on the apartment thread and returns when it is finished, so callers may capture
// locals by reference. A call made from the apartment thread itself runs at once; queued, it would
// wait for the very thread that is waiting.
void ThreadApartment::Run(const std::function<void()>& call) {
  if (std::this_thread::get_id() == m_thread.get_id()) {
    call();
    return;
  }
  // The queue holds the address of this local, which also identifies the call. It stays valid
  // because the wait below ends only when the address has left the queue.
  std::function<void()> copy = call;
  std::unique_lock<std::mutex> lock(m_mutex);
  m_calls.push_back(&copy);
  m_wake.notify_all();
  m_wake.wait(lock, [&] { return std::find(m_calls.begin(), m_calls.end(), &copy) == m_calls.end(); });
}

// ---------------------------------------------------------------------------
// Settings and error numbers.

namespace {

constexpr char kSection[] = "Alpaca";
constexpr int kNotImplemented = 0x400;
constexpr int kInvalidValue = 0x401;
constexpr int kInvalidOperation = 0x40B;
// Base of the driver's own errors: the table in AlpacaErrorNumber uses 0x501 to 0x505, and an
// unknown message gets 0x500.
constexpr int kDriverBase = 0x500;
// Counted over all body parts of a request in Access: 16384 bytes pass, 16385 do not.
constexpr std::size_t kMaxBody = 16 * 1024;

zp::AppProfile DriverProfile() { return zp::AppProfile(kDriverMaker, kDriverModule); }

// Builds a random UUID of version 4, written in lower case as 8-4-4-4-12 hex digits.
std::string NewUniqueId() {
  std::random_device random;
  std::uint8_t bytes[16];
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  // Fixes the version and variant bits and keeps the other random bits: 0xA7 in byte 6 becomes
  // 0x47, and 0x3C in byte 8 becomes 0xBC.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static const char hex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += hex[bytes[i] >> 4];
    id += hex[bytes[i] & 15];
  }
  return id;
}

// Changes A to Z only and leaves other bytes alone, whatever the locale; parameter and member
// names are compared in this form.
std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return r;
}

}  // namespace

// Starts from the defaults of AlpacaSettings and replaces them with what the profile holds. Ports
// are clamped before the cast, so 70000 becomes 65535 instead of wrapping to 4464.
AlpacaSettings LoadAlpacaSettings() {
  zp::AppProfile profile = DriverProfile();
  AlpacaSettings s;
  s.address = profile.GetProfileString(kSection, "Address", s.address);
  s.httpPort = static_cast<std::uint16_t>(std::clamp(profile.GetProfileInt(kSection, "Port", s.httpPort), 0, 65535));
  s.discoveryPort = static_cast<std::uint16_t>(
      std::clamp(profile.GetProfileInt(kSection, "DiscoveryPort", s.discoveryPort), 0, 65535));
  s.uniqueId = profile.GetProfileString(kSection, "UniqueID", "");
  // Made once and written back, so that the next load finds the same ID.
  if (s.uniqueId.empty()) {
    s.uniqueId = NewUniqueId();
    profile.WriteProfileString(kSection, "UniqueID", s.uniqueId);
  }
  return s;
}

// Finds the first row whose prefix starts the message; text after the prefix does not matter, but
// case does, hence the two spellings of "Not supported". "Illegal subframe: 5" would give 0x401.
int AlpacaErrorNumber(const std::string& message) {
  static const struct {
    const char* prefix;
    int number;
  } kTable[] = {
      {"Not Supported", kNotImplemented},
      {"Not supported", kNotImplemented},
      {"SetCCDTemperature not supported", kNotImplemented},
      {"Invalid Binning", kInvalidValue},
      {"Illegal exposure duration", kInvalidValue},
      {"Illegal subframe", kInvalidValue},
      {"No Image Available", kInvalidOperation},
      {"No Previous Exposure", kInvalidOperation},
      {"Could not open camera", kDriverBase + 1},
      {"Could not start exposure", kDriverBase + 2},
      {"Download error", kDriverBase + 3},
      {"Out of memory", kDriverBase + 4},
      {"Internal error in driver", kDriverBase + 5},
  };
  for (const auto& row : kTable)
    if (message.rfind(row.prefix, 0) == 0) return row.number;
  return kDriverBase;
}

// ---------------------------------------------------------------------------
// JSON pieces.

namespace {

void AppendJsonString(std::string* out, std::string_view s) {
  *out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += ch;
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      *out += esc;
    } else {
      *out += ch;
    }
  }
  *out += '"';
}

// std::to_chars ignores the locale, so the decimal sign is a point, as JSON needs. It writes no
// terminator, so the end is taken from r.ptr.
template <typename T>
void AppendNumber(std::string* out, T v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, r.ptr);
}

// G picks among these overloads by the getter's type, so a getter of another type needs its own
// ToJson.
std::string ToJson(bool v) { return v ? "true" : "false"; }
std::string ToJson(std::int16_t v) { return std::to_string(v); }
std::string ToJson(std::int32_t v) { return std::to_string(v); }
// Gives the shortest text that reads back as the same double, so 0.1 stays 0.1.
std::string ToJson(double v) {
  std::string s;
  AppendNumber(&s, v);
  return s;
}
std::string ToJson(const std::string& v) {
  std::string s;
  AppendJsonString(&s, v);
  return s;
}

using Params = std::map<std::string, std::string>;  // names in lower case

// Fails with a message in bad, which Answer turns into HTTP 400. The message keeps the spelling of
// name, while the lookup uses lower case.
bool Find(const Params& p, const char* name, std::string* value, std::string* bad) {
  auto it = p.find(Lower(name));
  if (it == p.end()) {
    *bad = std::string("Missing parameter ") + name;
    return false;
  }
  *value = it->second;
  return true;
}

// The whole text must be a number that fits T: "12x", " 5", "+5" and an empty text fail, as does
// 40000 for an int16. On failure *v keeps its value.
template <typename T>
bool ParseInteger(const std::string& text, T* v) {
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, *v);
  return r.ec == std::errc() && r.ptr == end && !text.empty();
}

// Chosen over the template below for bool. "True" and "FALSE" are accepted; "1" is not.
bool Parse(const Params& p, const char* name, bool* v, std::string* bad) {
  std::string text;
  if (!Find(p, name, &text, bad)) return false;
  const std::string l = Lower(text);
  if (l == "true" || l == "false") {
    *v = l == "true";
    return true;
  }
  *bad = std::string("Invalid value of ") + name + ": " + text;
  return false;
}

template <typename T>
bool Parse(const Params& p, const char* name, T* v, std::string* bad) {
  std::string text;
  if (!Find(p, name, &text, bad)) return false;
  bool ok = false;
  if constexpr (std::is_floating_point_v<T>) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, *v);
    ok = r.ec == std::errc() && r.ptr == end && !text.empty();
  } else {
    ok = ParseInteger(text, v);
  }
  if (!ok) *bad = std::string("Invalid value of ") + name + ": " + text;
  return ok;
}

// One member of the camera: a getter (GET), a setter or method (PUT).
using GetFn = std::function<HRESULT(ICamera&, std::string*)>;
using PutFn = std::function<HRESULT(ICamera&, const Params&, std::string* bad)>;
// An empty get or put makes Answer refuse that method with 405. Image members have neither; the
// image flag sends them to the camera's array getters instead.
struct Member {
  GetFn get;
  PutFn put;
  bool image = false;
  bool variant = false;
};

// Wraps a camera getter. T comes from the getter's signature and selects the ToJson overload; out
// stays untouched if the call fails.
template <typename T>
GetFn G(HRESULT (ICamera::*m)(T*)) {
  return [m](ICamera& c, std::string* out) {
    T v{};
    const HRESULT hr = (c.*m)(&v);
    if (zp::Succeeded(hr)) *out = ToJson(v);
    return hr;
  };
}

// Wraps a one-argument setter; if the parameter is missing or malformed, the camera is not called.
// The lambda keeps only the pointer param, so it must be a string literal or live as long as the
// table.
template <typename T>
PutFn P(HRESULT (ICamera::*m)(T), const char* param) {
  return [m, param](ICamera& c, const Params& p, std::string* bad) {
    T v{};
    if (!Parse(p, param, &v, bad)) return zp::E_INVALIDARG;
    return (c.*m)(v);
  };
}

PutFn M(HRESULT (ICamera::*m)()) {
  return [m](ICamera& c, const Params&, std::string*) { return (c.*m)(); };
}

// Built on first use and then shared. The keys are in lower case because Answer lowers the member
// name before the lookup, so a key with a capital would never be found.
const std::map<std::string, Member>& Members() {
  static const std::map<std::string, Member> table = [] {
    using C = ICamera;
    std::map<std::string, Member> t;
    t["binx"] = {G(&C::get_BinX), P(&C::put_BinX, "BinX")};
    t["biny"] = {G(&C::get_BinY), P(&C::put_BinY, "BinY")};
    t["camerastate"] = {G(&C::get_CameraState), nullptr};
    t["cameraxsize"] = {G(&C::get_CameraXSize), nullptr};
    t["cameraysize"] = {G(&C::get_CameraYSize), nullptr};
    t["canabortexposure"] = {G(&C::get_CanAbortExposure), nullptr};
    t["canasymmetricbin"] = {G(&C::get_CanAsymmetricBin), nullptr};
    t["cangetcoolerpower"] = {G(&C::get_CanGetCoolerPower), nullptr};
    t["canpulseguide"] = {G(&C::get_CanPulseGuide), nullptr};
    t["cansetccdtemperature"] = {G(&C::get_CanSetCCDTemperature), nullptr};
    t["canstopexposure"] = {G(&C::get_CanStopExposure), nullptr};
    t["ccdtemperature"] = {G(&C::get_CCDTemperature), nullptr};
    t["connected"] = {G(&C::get_Connected), P(&C::put_Connected, "Connected")};
    t["cooleron"] = {G(&C::get_CoolerOn), P(&C::put_CoolerOn, "CoolerOn")};
    t["coolerpower"] = {G(&C::get_CoolerPower), nullptr};
    t["description"] = {G(&C::get_Description), nullptr};
    t["electronsperadu"] = {G(&C::get_ElectronsPerADU), nullptr};
    t["fullwellcapacity"] = {G(&C::get_FullWellCapacity), nullptr};
    t["hasshutter"] = {G(&C::get_HasShutter), nullptr};
    t["heatsinktemperature"] = {G(&C::get_HeatSinkTemperature), nullptr};
    t["imagearray"] = {nullptr, nullptr, true, false};
    t["imagearrayvariant"] = {nullptr, nullptr, true, true};
    t["imageready"] = {G(&C::get_ImageReady), nullptr};
    t["ispulseguiding"] = {G(&C::get_IsPulseGuiding), nullptr};
    t["lastexposureduration"] = {G(&C::get_LastExposureDuration), nullptr};
    t["lastexposurestarttime"] = {G(&C::get_LastExposureStartTime), nullptr};
    t["maxadu"] = {G(&C::get_MaxADU), nullptr};
    t["maxbinx"] = {G(&C::get_MaxBinX), nullptr};
    t["maxbiny"] = {G(&C::get_MaxBinY), nullptr};
    t["numx"] = {G(&C::get_NumX), P(&C::put_NumX, "NumX")};
    t["numy"] = {G(&C::get_NumY), P(&C::put_NumY, "NumY")};
    t["pixelsizex"] = {G(&C::get_PixelSizeX), nullptr};
    t["pixelsizey"] = {G(&C::get_PixelSizeY), nullptr};
    t["setccdtemperature"] = {G(&C::get_SetCCDTemperature), P(&C::put_SetCCDTemperature, "SetCCDTemperature")};
    t["startx"] = {G(&C::get_StartX), P(&C::put_StartX, "StartX")};
    t["starty"] = {G(&C::get_StartY), P(&C::put_StartY, "StartY")};
    t["abortexposure"] = {nullptr, M(&C::AbortExposure)};
    t["stopexposure"] = {nullptr, M(&C::StopExposure)};
    // Both values are parsed before the camera is called, and the first one that fails is the one
    // named in the reply.
    t["startexposure"] = {nullptr, [](C& c, const Params& p, std::string* bad) {
                            double duration = 0;
                            bool light = true;
                            if (!Parse(p, "Duration", &duration, bad) || !Parse(p, "Light", &light, bad))
                              return zp::E_INVALIDARG;
                            return c.StartExposure(duration, light);
                          }};
    // Both values are whole numbers here, so a Duration of 1.5 is refused, while startexposure
    // takes it.
    t["pulseguide"] = {nullptr, [](C& c, const Params& p, std::string* bad) {
                         std::int32_t direction = 0, duration = 0;
                         if (!Parse(p, "Direction", &direction, bad) || !Parse(p, "Duration", &duration, bad))
                           return zp::E_INVALIDARG;
                         return c.PulseGuide(direction, duration);
                       }};
    return t;
  }();
  return table;
}

// Members of later interface versions and the device's common actions: answered, not implemented.
bool IsLaterMember(const std::string& m) {
  static const char* const kLater[] = {
      "bayeroffsetx", "bayeroffsety", "canfastreadout", "exposuremax", "exposuremin", "exposureresolution",
      "fastreadout", "gain", "gainmax", "gainmin", "gains", "offset", "offsetmax", "offsetmin", "offsets",
      "percentcompleted", "readoutmode", "readoutmodes", "sensorname", "sensortype", "subexposureduration",
      "action", "commandblind", "commandbool", "commandstring", "connecting", "connect", "disconnect",
      "devicestate"};
  return std::find_if(std::begin(kLater), std::end(kLater), [&](const char* n) { return m == n; }) !=
         std::end(kLater);
}

bool IsLoopbackHost(const char* host) {
  if (!host) return true;  // HTTP/1.0 without Host: no browser sends that
  std::string h = Lower(host);
  if (!h.empty() && h[0] == '[') {
    const auto close = h.find(']');
    if (close == std::string::npos) return false;
    // For "[::1]:80" the bracket closes at index 4, so three characters from index 1 are compared.
    return h.substr(1, close - 1) == "::1";
  }
  const auto colon = h.find(':');
  if (colon != std::string::npos) h.resize(colon);
  if (h == "localhost") return true;
  in_addr a{};
  return inet_pton(AF_INET, h.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// A response body produced piece by piece: the image as JSON (columns of
// numbers written as they go out) or as image bytes.
struct Stream {
  // The piece being sent, from offset on. StreamRead empties it before it asks next for more.
  std::string pending;
  std::size_t offset = 0;
  std::function<bool(std::string*)> next;  // appends the next piece; false at the end
  std::shared_ptr<const std::string> tail;  // then these bytes, shared with the server
  std::size_t tailOffset = 0;
};

// Fills buf as far as it can from pending, then next, then tail. The position argument is ignored
// because the Stream keeps its own, so it can only be read once and in order.
ssize_t StreamRead(void* cls, std::uint64_t, char* buf, std::size_t max) {
  auto* s = static_cast<Stream*>(cls);
  std::size_t written = 0;
  while (written < max) {
    if (s->offset == s->pending.size()) {
      s->pending.clear();
      s->offset = 0;
      // After false, next is dropped and not called again, but whatever it appended is still sent.
      if (!s->next || !s->next(&s->pending)) {
        s->next = nullptr;
        if (s->pending.empty()) break;
      }
    }
    const std::size_t n = std::min(max - written, s->pending.size() - s->offset);
    std::memcpy(buf + written, s->pending.data() + s->offset, n);
    s->offset += n;
    written += n;
  }
  // There is room left only if the loop ended for lack of pieces, so the tail never gets ahead of
  // them.
  if (s->tail && written < max && s->tailOffset < s->tail->size()) {
    const std::size_t n = std::min(max - written, s->tail->size() - s->tailOffset);
    std::memcpy(buf + written, s->tail->data() + s->tailOffset, n);
    s->tailOffset += n;
    written += n;
  }
  // To libmicrohttpd 0 would mean that no data is ready yet, so the end has its own value.
  if (written == 0) return MHD_CONTENT_READER_END_OF_STREAM;
  return static_cast<ssize_t>(written);
}

void StreamFree(void* cls) { delete static_cast<Stream*>(cls); }

// The body is often a temporary, hence the copy. The queue holds its own reference to the
// response, so destroying it here just gives up ours.
MHD_Result Send(MHD_Connection* c, unsigned status, const std::string& body, const char* type) {
  MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, "Content-Type", type);
  const MHD_Result q = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return q;
}

// Takes ownership of s: it is deleted here if no response can be made, and otherwise by StreamFree
// when the response goes. The length is not known in advance.
MHD_Result SendStream(MHD_Connection* c, Stream* s, const char* type) {
  MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, &StreamRead, s, &StreamFree);
  if (!r) {
    delete s;
    return MHD_NO;
  }
  MHD_add_response_header(r, "Content-Type", type);
  const MHD_Result q = MHD_queue_response(c, MHD_HTTP_OK, r);
  MHD_destroy_response(r);
  return q;
}

// Writes the low byte first on any machine: 44 becomes 2C 00 00 00.
void PutLe32(std::string* out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  const char b[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                     static_cast<char>((u >> 16) & 0xFF), static_cast<char>(u >> 24)};
  out->append(b, 4);
}

}  // namespace

// ---------------------------------------------------------------------------
// Requests.

struct AlpacaServer::Request {
  // Lives from the first Access call for a request until Completed deletes it.
  std::string method;
  std::string url;
  Params params;
  MHD_PostProcessor* post = nullptr;
  std::size_t bodyBytes = 0;
  bool badBody = false;
  ~Request() {
    if (post) MHD_destroy_post_processor(post);
  }
};

namespace {

// A long value can arrive in several parts, with off as the position in it. Offset 0 clears the
// entry, so of a repeated name the last one counts.
MHD_Result PostIterator(void* cls, MHD_ValueKind, const char* key, const char*, const char*, const char*,
                        const char* data, std::uint64_t off, std::size_t size) {
  auto* r = static_cast<AlpacaServer::Request*>(cls);
  std::string& value = r->params[Lower(key ? key : "")];
  if (off == 0) value.clear();
  if (data && size) value.append(data, size);
  return MHD_YES;
}

// Runs from Answer, after the body has been read, so a query value replaces a body value of the
// same name.
MHD_Result QueryIterator(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* r = static_cast<AlpacaServer::Request*>(cls);
  r->params[Lower(key ? key : "")] = value ? value : "";
  return MHD_YES;
}

// Called several times per request: first with the headers alone, when the Request is made, then
// once per body part, and at last with no data, when the answer is sent.
MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char* upload, std::size_t* uploadSize, void** conCls) {
  auto* server = static_cast<AlpacaServer*>(cls);
  auto* r = static_cast<AlpacaServer::Request*>(*conCls);
  if (!r) {
    r = new AlpacaServer::Request;
    r->method = method ? method : "";
    r->url = url ? url : "";
    *conCls = r;
    // Without a post processor, as for other methods or a body that is no form, any body data
    // marks the request as bad.
    if (r->method == "PUT") r->post = MHD_create_post_processor(connection, 4096, &PostIterator, r);
    return MHD_YES;
  }
  if (*uploadSize) {
    // A bad body is still taken in to its end, and Answer reports it on the last call.
    r->bodyBytes += *uploadSize;
    if (r->bodyBytes > kMaxBody || !r->post) {
      r->badBody = true;
    } else if (MHD_post_process(r->post, upload, *uploadSize) != MHD_YES) {
      r->badBody = true;
    }
    *uploadSize = 0;
    return MHD_YES;
  }
  return static_cast<MHD_Result>(server->Answer(connection, *r));
}

// Also called when a connection breaks off, so the Request is freed in that case too.
void Completed(void*, MHD_Connection*, void** conCls, MHD_RequestTerminationCode) {
  delete static_cast<AlpacaServer::Request*>(*conCls);
  *conCls = nullptr;
}

}  // namespace

AlpacaServer::AlpacaServer(AlpacaSettings settings, Apartment apartment,
                           std::function<zylar::platform::ComPtr<ICamera>()> makeCamera)
    : m_settings(std::move(settings)), m_apartment(std::move(apartment)) {
  // The camera is made, used and released through the apartment. The lambda refers to makeCamera,
  // so the apartment must finish the call before it returns.
  m_apartment([&] { m_camera = makeCamera(); });
}

AlpacaServer::~AlpacaServer() {
  // Comes first, so that no request is still using the camera when it is released.
  Stop();
  m_apartment([&] { m_camera.Reset(); });
}

// On failure error says why, and Stop has closed whatever was already opened.
bool AlpacaServer::Start(std::string* error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (inet_pton(AF_INET, m_settings.address.c_str(), &addr.sin_addr) != 1) {
    *error = "The address \"" + m_settings.address + "\" is no IPv4 address";
    return false;
  }
  // For a loopback address Answer also checks the Host header of each request.
  m_loopback = (ntohl(addr.sin_addr.s_addr) >> 24) == 127;
  addr.sin_port = htons(m_settings.httpPort);
  // One internal thread runs Access and Answer for all connections. With a thread pool, m_bytes
  // and m_bytesOf would be shared between threads.
  m_daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD, m_settings.httpPort, nullptr, nullptr, &Access, this, MHD_OPTION_SOCK_ADDR,
      reinterpret_cast<sockaddr*>(&addr), MHD_OPTION_CONNECTION_MEMORY_LIMIT, m_settings.connectionMemoryLimit,
      MHD_OPTION_CONNECTION_LIMIT, m_settings.connectionLimit, MHD_OPTION_CONNECTION_TIMEOUT,
      m_settings.connectionTimeoutSeconds, MHD_OPTION_NOTIFY_COMPLETED, &Completed, this, MHD_OPTION_END);
  if (!m_daemon) {
    *error = "The HTTP server could not listen on " + m_settings.address + ":" + std::to_string(m_settings.httpPort);
    return false;
  }
  // With port 0 the system chooses one, so the real port is read back from the socket; the
  // discovery reply needs it.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_LISTEN_FD);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (info && getsockname(info->listen_fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0)
    m_httpPort = ntohs(bound.sin_port);

  m_udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  addr.sin_port = htons(m_settings.discoveryPort);
  const int yes = 1;
  if (m_udp >= 0) setsockopt(m_udp, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // The pipe is made last, so it exists only if the socket was bound.
  if (m_udp < 0 || bind(m_udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      pipe2(m_stopPipe, O_CLOEXEC) != 0) {
    *error = "The discovery responder could not listen on UDP port " + std::to_string(m_settings.discoveryPort);
    Stop();
    return false;
  }
  len = sizeof bound;
  getsockname(m_udp, reinterpret_cast<sockaddr*>(&bound), &len);
  m_discoveryPort = ntohs(bound.sin_port);
  m_discovery = std::thread([this] { DiscoveryLoop(); });
  return true;
}

// Can be called again, since closed descriptors become -1 and the daemon becomes null.
void AlpacaServer::Stop() {
  if (m_discovery.joinable()) {
    const char stop = 1;
    // The byte wakes the poll in DiscoveryLoop. The thread is joined before the descriptors it
    // polls are closed.
    [[maybe_unused]] const ssize_t n = write(m_stopPipe[1], &stop, 1);
    m_discovery.join();
  }
  for (int* fd : {&m_udp, &m_stopPipe[0], &m_stopPipe[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (m_daemon) MHD_stop_daemon(m_daemon);
  m_daemon = nullptr;
}

// Sleeps without a timeout until a datagram or the stop byte arrives.
void AlpacaServer::DiscoveryLoop() {
  static constexpr char kAsk[] = "alpacadiscovery1";
  for (;;) {
    pollfd fds[2] = {{m_udp, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    char datagram[512];
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = recvfrom(m_udp, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    // The 16 characters without the terminator must start the datagram; more may follow. The
    // signed cast matters: as an unsigned number, an error result of -1 would pass as very long.
    if (n < static_cast<ssize_t>(sizeof kAsk - 1) || std::memcmp(datagram, kAsk, sizeof kAsk - 1) != 0) continue;
    const std::string reply = "{\"AlpacaPort\":" + std::to_string(m_httpPort) + "}";
    sendto(m_udp, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
  }
}

// Checks run from general to special: Host, body, transaction numbers, management pages, then the
// camera's member and method. Malformed requests get an HTTP error status, while errors from the
// driver get 200 with an error number in the envelope.
int AlpacaServer::Answer(void* connectionPtr, Request& r) {
  auto* c = static_cast<MHD_Connection*>(connectionPtr);
  if (m_loopback && !IsLoopbackHost(MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Host")))
    return Send(c, MHD_HTTP_FORBIDDEN, "Host not allowed\n", "text/plain");
  if (r.badBody) return Send(c, MHD_HTTP_BAD_REQUEST, "The request body is not a form of at most 16 KiB\n", "text/plain");
  MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, &QueryIterator, &r);

  // The transaction numbers: the client's echoed, ours counted.
  std::uint32_t clientId = 0, clientTransaction = 0;
  // A missing number stays 0; one that is no 32-bit unsigned integer, such as "-1", is refused.
  for (const auto& [key, target] : {std::pair{"clientid", &clientId}, std::pair{"clienttransactionid", &clientTransaction}}) {
    auto it = r.params.find(key);
    if (it != r.params.end() && !ParseInteger(it->second, target))
      return Send(c, MHD_HTTP_BAD_REQUEST, std::string("Invalid value of ") + key + ": " + it->second + "\n",
                  "text/plain");
  }
  // Counted after the checks above, so a request refused there uses up no number.
  const std::uint32_t serverTransaction = ++m_serverTransaction;
  // value must already be JSON. If it is empty, as for a PUT or an error, the Value member is left
  // out.
  auto envelope = [&](const std::string& value, int errorNumber, const std::string& message) {
    std::string body = "{";
    if (!value.empty()) body += "\"Value\":" + value + ",";
    body += "\"ClientTransactionID\":" + std::to_string(clientTransaction) +
            ",\"ServerTransactionID\":" + std::to_string(serverTransaction) +
            ",\"ErrorNumber\":" + std::to_string(errorNumber) + ",\"ErrorMessage\":";
    AppendJsonString(&body, message);
    body += "}";
    return body;
  };
  auto ok = [&](const std::string& value) { return Send(c, MHD_HTTP_OK, envelope(value, 0, ""), "application/json"); };

  const std::string url = r.url;
  if (r.method == "GET" && url == "/management/apiversions") return ok("[1]");
  if (r.method == "GET" && url == "/management/v1/description") {
    std::string v = "{\"ServerName\":\"VistrelASCOM\",\"Manufacturer\":";
    AppendJsonString(&v, kDriverMaker);
    v += ",\"ManufacturerVersion\":";
    AppendJsonString(&v, kDriverVersionText);
    v += ",\"Location\":\"localhost\"}";
    return ok(v);
  }
  if (r.method == "GET" && url == "/management/v1/configureddevices") {
    std::string v = "[{\"DeviceName\":";
    AppendJsonString(&v, kDeviceName);
    v += ",\"DeviceType\":\"Camera\",\"DeviceNumber\":0,\"UniqueID\":";
    AppendJsonString(&v, m_settings.uniqueId);
    v += "}]";
    return ok(v);
  }
  static constexpr std::string_view kPrefix = "/api/v1/camera/0/";
  if (url.rfind(kPrefix, 0) != 0 || url.size() == kPrefix.size())
    return Send(c, MHD_HTTP_BAD_REQUEST, "Unknown device or member: " + url + "\n", "text/plain");
  // The prefix must match exactly, but the member may be in any case: "BinX" and "binx" are the
  // same.
  const std::string member = Lower(std::string_view(url).substr(kPrefix.size()));
  const bool get = r.method == "GET";
  if (!get && r.method != "PUT") return Send(c, MHD_HTTP_METHOD_NOT_ALLOWED, "GET or PUT\n", "text/plain");

  // The build's own answers for the members every device has.
  if (get) {
    // These are answered without entering the apartment, so they work even if no camera could be
    // made.
    if (member == "name") return ok(ToJson(std::string(kDeviceName)));
    if (member == "driverinfo") return ok(ToJson(std::string(kCameraDescription)));
    if (member == "driverversion") return ok(ToJson(std::string(kDriverVersionText)));
    if (member == "interfaceversion") return ok("1");
    if (member == "supportedactions") return ok("[]");
  }
  const auto& members = Members();
  const auto it = members.find(member);
  if (it == members.end()) {
    if (IsLaterMember(member))
      return Send(c, MHD_HTTP_OK, envelope("", kNotImplemented, "Not implemented"), "application/json");
    return Send(c, MHD_HTTP_BAD_REQUEST, "Unknown member: " + member + "\n", "text/plain");
  }
  const Member& m = it->second;
  // Image members have no get function, so the image flag lets their GET through.
  if ((get && !m.get && !m.image) || (!get && !m.put))
    return Send(c, MHD_HTTP_METHOD_NOT_ALLOWED, "Not a " + r.method + " member: " + member + "\n", "text/plain");

  HRESULT hr = zp::S_OK;
  std::string value, bad;
  zp::Variant image;
  zp::ErrorInfo error;
  // Fills the locals by reference on the apartment's thread; the reply is sent after it returns.
  m_apartment([&] {
    if (!m_camera) {
      hr = zp::DISP_E_EXCEPTION;
      error.description = "Internal error in driver";
      return;
    }
    // Cleared first, so that a description taken after a failure belongs to this call.
    zp::ClearErrorInfo();
    if (m.image)
      hr = m.variant ? m_camera->get_ImageArrayVariant(&image) : m_camera->get_ImageArray(&image);
    else if (get)
      hr = m.get(*m_camera.Get(), &value);
    else
      hr = m.put(*m_camera.Get(), r.params, &bad);
    if (zp::Failed(hr)) zp::TakeErrorInfo(&error);
  });
  // Tested before hr, because a parameter that could not be parsed sets both and has to end as
  // 400, not as a driver error.
  if (!bad.empty()) return Send(c, MHD_HTTP_BAD_REQUEST, bad + "\n", "text/plain");
  if (zp::Failed(hr)) {
    const std::string message = error.description.empty() ? "Driver error" : error.description;
    return Send(c, MHD_HTTP_OK, envelope("", AlpacaErrorNumber(message), message), "application/json");
  }
  if (!m.image) return ok(value);

  // This reference keeps the image alive while it is sent, even if the camera drops its own.
  const std::shared_ptr<const zp::SafeArray2D> array = image.array;
  const auto width = array->Width();
  const auto height = array->Height();
  const char* accept = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Accept");
  if (accept && Lower(accept).find("application/imagebytes") != std::string::npos) {
    // 44 bytes of metadata, then the pixels as UInt16, x outer and y inner as
    // in the JSON form; one buffer, so that the server writes it straight out.
    // The pixels are laid out once per image; each answer adds its own 44 bytes.
    if (m_bytesOf != array) {
      auto pixels = std::make_shared<std::string>(width * height * 2, '\0');
      auto* out = reinterpret_cast<unsigned char*>(pixels->data());
      // The image is stored row by row and goes out column by column: in
      // strips of columns, so that both sides stay in the cache.
      constexpr std::size_t kStrip = 32;
      // A width of 100 gives strips of 32, 32, 32 and 4 columns.
      for (std::size_t x0 = 0; x0 < width; x0 += kStrip) {
        const std::size_t x1 = std::min(width, x0 + kStrip);
        for (std::size_t y = 0; y < height; ++y)
          for (std::size_t x = x0; x < x1; ++x) {
            const auto v = static_cast<std::uint16_t>(
                array->ElementType() == zp::VT_I4 ? array->Ints()[x + y * width] : array->IntAt(x, y));
            // Two bytes per pixel, column after column: with a height of 100, x = 2 and y = 5 land
            // at 2 * (200 + 5) = 410.
            unsigned char* o = out + 2 * (x * height + y);
            o[0] = static_cast<unsigned char>(v & 0xFF);
            o[1] = static_cast<unsigned char>(v >> 8);
          }
      }
      // A new buffer replaces the old one instead of overwriting it, since an answer still going
      // out may share the old bytes.
      m_bytes = std::move(pixels);
      m_bytesOf = array;
    }
    auto* s = new Stream;
    // Eleven values of four bytes make the 44 bytes that the response size below counts; a value
    // added here changes both.
    for (const std::int32_t v : {1, 0, static_cast<std::int32_t>(clientTransaction),
                                 static_cast<std::int32_t>(serverTransaction), 44, 2, 8, 2,
                                 static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 0})
      PutLe32(&s->pending, v);
    s->tail = m_bytes;
    // The size is known here, unlike for JSON: 100 by 50 pixels give 44 + 10000 bytes.
    MHD_Response* response =
        MHD_create_response_from_callback(44 + m_bytes->size(), 256 * 1024, &StreamRead, s, &StreamFree);
    if (!response) {
      delete s;
      return MHD_NO;
    }
    MHD_add_response_header(response, "Content-Type", "application/imagebytes");
    const MHD_Result q = MHD_queue_response(c, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return q;
  }
  auto* s = new Stream;
  s->pending = "{\"Type\":2,\"Rank\":2,\"Value\":[";
  // The column counter lives outside the lambda, which cannot change its own captured copies.
  auto x = std::make_shared<std::size_t>(0);
  // Closes the array and continues with the envelope's members; substr(1) cuts the envelope's
  // opening brace, as the object is already open.
  const std::string tail = "]," + envelope("", 0, "").substr(1);
  // Each call gives one column, then the tail, then false. An image two wide and two high goes out
  // as [a,b], then [c,d] and then the tail, where a and b share x = 0.
  s->next = [array, x, width, height, tail](std::string* out) {
    if (*x > width) return false;
    if (*x == width) {
      *out = tail;
      ++*x;
      return true;
    }
    // Five digits and a comma per number, plus the brackets and the comma after them; a larger
    // number merely makes the string grow.
    out->reserve(height * 6 + 3);
    *out += '[';
    for (std::size_t y = 0; y < height; ++y) {
      if (y) *out += ',';
      AppendNumber(out, array->IntAt(*x, y));
    }
    *out += ']';
    if (*x + 1 < width) *out += ',';
    ++*x;
    return true;
  };
  return SendStream(c, s, "application/json");
}

}  // namespace zylar::ascom
