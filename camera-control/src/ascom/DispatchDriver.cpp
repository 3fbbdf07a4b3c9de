/*
 * Carries out automation-style calls on a telescope as Alpaca HTTP requests. Create looks up a
 * driver's stored address in the registry and has ParseAlpacaAddress check it; Invoke then finds
 * the member in kMembers, builds the form text, sends it with AlpacaTransfer and has
 * AlpacaAnswerObject check the reply. Create must succeed before Invoke, and Release ends that
 * state. Failures come back as false with a sentence, which the driver keeps in m_error until a
 * later success clears it. Discovery shares the transfer and the answer check.
 */
#include "ascom/DispatchDriver.h"

#include <curl/curl.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cmath>
#include <mutex>

#include "ascom/AlpacaHttp.h"
#include "platform/Registry.h"

namespace zylar::camera {

namespace zp = zylar::platform;

namespace {

constexpr std::size_t kMaxAnswer = 64 * 1024;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of at most `maxDigits` digits without a sign or leading
// zeros; -1 when it is none.
long long Decimal(std::string_view digits, std::size_t maxDigits) {
  // The digit limit also keeps the sum below from overflowing. "0" gives 0, while "080", "+5" and
  // an empty text give -1, so callers can refuse all bad forms with one range test.
  if (digits.empty() || digits.size() > maxDigits || (digits.size() > 1 && digits[0] == '0')) return -1;
  long long value = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Checks only length and characters; whether the host exists shows in the transfer. A bracketed
// IPv6 address needs at least four characters, as in "[::]", and other hosts are held to the 253
// characters of a DNS name.
bool HostIsSound(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 4 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      const bool hex = IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    return true;
  }
  if (host.size() > 253 || host.front() == '.' || host.front() == '-' || host.back() == '-') return false;
  for (char c : host) {
    const bool ok = IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

struct Member {
  const char* name;          // as the automation name, compared without case
  std::uint16_t flags;       // the call kind it takes
  const char* path;          // the Alpaca member
  const char* parameters[2]; // the form names of its arguments
  int argumentCount;
  bool returnsBool;
};

// A row is found by name and call kind together, which is why "Connected" has one row for the put
// and one for the get. The parameter names stand in the order in which callers pass the arguments.
constexpr Member kMembers[] = {
    {"Connected", DISPATCH_PROPERTYPUT, "connected", {"Connected", nullptr}, 1, false},
    {"Connected", DISPATCH_PROPERTYGET, "connected", {nullptr, nullptr}, 0, true},
    {"CanPulseGuide", DISPATCH_PROPERTYGET, "canpulseguide", {nullptr, nullptr}, 0, true},
    {"IsPulseGuiding", DISPATCH_PROPERTYGET, "ispulseguiding", {nullptr, nullptr}, 0, true},
    {"PulseGuide", DISPATCH_METHOD, "pulseguide", {"Direction", "Duration"}, 2, false},
};

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

const Member* FindMember(std::string_view name, std::uint16_t flags) {
  for (const Member& m : kMembers) {
    if (m.flags == flags && EqualsNoCase(name, m.name)) return &m;
  }
  return nullptr;
}

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<std::string*>(user);
  // Returning fewer bytes than were offered makes libcurl stop with CURLE_WRITE_ERROR, which
  // AlpacaTransfer reports as an oversized answer. With 60 KiB held, a further 8 KiB piece would
  // make 68 KiB and is refused.
  const size_t n = size * count;
  // Past the limit the transfer stops: the answer is refused, never kept.
  if (answer->size() + n > kMaxAnswer) return 0;
  answer->append(data, n);
  return n;
}


}  // namespace

// Splits the text into host, port and device number, and writes *address only after every part has
// passed, so a refusal leaves it unchanged.
bool ParseAlpacaAddress(std::string_view text, AlpacaAddress* address, std::string* why) {
  auto refuse = [&](const char* sentence) {
    if (why) *why = sentence;
    return false;
  };
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      return refuse("The device address holds a blank or a character outside ASCII.");
    // Invoke appends "/member" and perhaps a query to this address, so a '?' or '#' in it would
    // push the member out of the path, and an '@' would change which part is the host.
    if (c == '?' || c == '#' || c == '%' || c == '@' || c == '\\')
      return refuse("The device address may hold no user information, query, fragment or escape.");
  }
  constexpr std::string_view kScheme = "http://";
  if (!StartsWithNoCase(text, kScheme)) return refuse("The device address does not begin with http://.");
  std::string_view rest = text.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return refuse("The device address has no device path.");
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = rest.substr(slash);
  // The last colon is sought because an IPv6 host has colons of its own. In "[::1]:11111" it
  // follows the bracket and splits off the port; in "[::1]" it lies inside, so the port is
  // missing. An empty authority has no colon and is refused before front() is evaluated.
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || (authority.front() == '[' && authority.find(']') > colon))
    return refuse("The device address has no port.");
  const std::string_view host = authority.substr(0, colon);
  if (!HostIsSound(host)) return refuse("The device address has no sound host name.");
  const long long port = Decimal(authority.substr(colon + 1), 5);
  if (port < 1 || port > 65535) return refuse("The device address's port is not 1 to 65535.");
  constexpr std::string_view kPath = "/api/v1/telescope/";
  // Demanding a longer path than the prefix leaves at least one character for the number. Unlike
  // the scheme, the path is compared with case.
  if (path.size() <= kPath.size() || path.substr(0, kPath.size()) != kPath)
    return refuse("The device address is not a telescope's (/api/v1/telescope/N).");
  // Ten digits are allowed because 2147483647 has ten; the range test then refuses larger ones
  // such as 4294967295. A trailing slash is refused as a non-digit.
  const long long number = Decimal(path.substr(kPath.size()), 10);
  if (number < 0 || number > 0x7FFFFFFF) return refuse("The device number is not 0 or more.");
  address->host = std::string(host);
  address->port = static_cast<int>(port);
  address->deviceNumber = static_cast<int>(number);
  return true;
}

std::string FormatAlpacaAddress(const AlpacaAddress& address) {
  return "http://" + address.host + ":" + std::to_string(address.port) + "/api/v1/telescope/" +
         std::to_string(address.deviceNumber);
}

void InitAlpacaClient() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait until libcurl's global set-up has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

unsigned AlpacaClientId() {
  // Taken from the process id once and kept; the mask clears the top bit, so the value also fits a
  // signed 32-bit integer.
  static const unsigned id = static_cast<unsigned>(::getpid()) & 0x7FFFFFFFu;
  return id;
}

bool AlpacaTransfer(const std::string& url, const std::string* putForm, long connectMs, long totalMs,
                    const std::string& what, std::string* body, std::string* why) {
  auto fail = [why](std::string sentence) {
    if (why) *why = std::move(sentence);
    return false;
  };
  InitAlpacaClient();
  CURL* h = curl_easy_init();
  if (!h) return fail("No transfer could be made.");
  std::string answer;
  // An empty "Expect:" removes the header libcurl may add to a request with a body, which would
  // make it wait for the server's go-ahead before sending.
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // The empty string turns proxies off even when the environment names one.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  // Keeps libcurl from using signals for its time-outs, which would disturb a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, totalMs);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (putForm) {
    // POSTFIELDS alone would send a POST; the custom request changes only the verb, and the body
    // still goes out as a form. libcurl does not copy the body, so *putForm must live until the
    // transfer ends.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, putForm->c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(putForm->size()));
  }
  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The status is read before the handle goes, and the header list is freed after it, since the
  // handle refers to the list without owning it.
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  if (code == CURLE_WRITE_ERROR) return fail("The answer to " + what + " is larger than 64 KiB.");
  if (code != CURLE_OK) return fail("The call " + what + " failed: " + curl_easy_strerror(code) + ".");
  if (status != 200) return fail("The call " + what + " was answered with HTTP " + std::to_string(status) + ".");
  *body = std::move(answer);
  return true;
}

// *object is filled before the error number is examined, so it may hold the device's error answer
// when the result is false.
bool AlpacaAnswerObject(const std::string& body, const std::string& what, QJsonObject* object, std::string* why) {
  auto fail = [why](std::string sentence) {
    if (why) *why = std::move(sentence);
    return false;
  };
  QJsonParseError parseError{};
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray(body.data(), static_cast<qsizetype>(body.size())), &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject())
    return fail("The answer to " + what + " is no JSON object.");
  *object = doc.object();
  const QJsonValue error = object->value("ErrorNumber");
  // A missing or non-numeric ErrorNumber becomes NaN and fails the test below together with
  // fractions and values beyond 32 bits. Thus 0 passes, 1.5 is no integer, and 1024 is reported as
  // the device's own error.
  const double number = error.isDouble() ? error.toDouble() : std::nan("");
  if (!(std::isfinite(number) && number == std::floor(number) && std::fabs(number) <= 2147483647.0))
    return fail("The answer to " + what + " has no integer ErrorNumber.");
  if (number != 0) {
    return fail("The device answered " + what + " with error " + std::to_string(static_cast<long long>(number)) +
                ": " + object->value("ErrorMessage").toString().toStdString());
  }
  return true;
}

bool CDispatchDriver::Fail(std::string why) {
  m_error = std::move(why);
  return false;
}

// Only forgets the address; nothing is sent to the device, and the last error text stays.
void CDispatchDriver::Release() {
  m_created = false;
  m_address = AlpacaAddress();
}

void CDispatchDriver::SetTimeouts(long connectMs, long totalMs) {
  // libcurl reads 0 as its default connect limit and, for the whole transfer, as no limit at all,
  // so anything below 1 ms is raised to 1.
  m_connectMs = connectMs > 0 ? connectMs : 1;
  m_totalMs = totalMs > 0 ? totalMs : 1;
}

bool CDispatchDriver::Create(const std::string& progId) {
  // The old driver goes first, so a failed Create leaves none held.
  Release();
  // A backslash would make the name reach into a deeper registry key instead of naming one driver.
  if (progId.empty() || progId.find('\\') != std::string::npos) return Fail("No telescope driver is chosen.");
  zp::RegKey key = zp::kNoKey;
  if (zp::RegOpenKey(zp::HKEY_LOCAL_MACHINE, std::string(kTelescopeDriversKey) + "\\" + progId, &key) !=
      zp::ERROR_SUCCESS) {
    return Fail("The telescope driver " + progId + " is not registered.");
  }
  std::string text;
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  bool read = false;
  // The first query asks only for type and size, so that a value of another type or over 1024
  // bytes is refused before a buffer is made for it.
  if (zp::RegQueryValue(key, kAlpacaAddressValue, &type, nullptr, &size) == zp::ERROR_SUCCESS &&
      type == zp::REG_SZ && size <= 1024) {
    text.resize(size);
    read = zp::RegQueryValue(key, kAlpacaAddressValue, &type, text.data(), &size) == zp::ERROR_SUCCESS;
    // The size now tells how much was really read. The text also ends at the first NUL, because a
    // stored string may include its terminator and ParseAlpacaAddress refuses control characters.
    text.resize(size);
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
  }
  zp::RegCloseKey(key);
  if (!read) return Fail("The telescope driver " + progId + " has no device address.");
  std::string why;
  AlpacaAddress address;
  if (!ParseAlpacaAddress(text, &address, &why)) return Fail(why);
  m_address = address;
  m_created = true;
  m_error.clear();
  return true;
}

bool CDispatchDriver::Invoke(std::string_view member, std::uint16_t flags, const DispatchValue* args, int count,
                             DispatchValue* result) {
  if (!m_created) return Fail("No telescope driver is held.");
  // The member, the argument count and the argument types are checked before anything is sent, and
  // those refusals use up no transaction number.
  const Member* m = FindMember(member, flags);
  if (!m) return Fail("The telescope has no member " + std::string(member) + " of that kind.");
  if (count != m->argumentCount || (count > 0 && !args)) return Fail("Wrong arguments for " + std::string(member) + ".");
  std::string form;
  long extraMs = 0;
  for (int i = 0; i < count; ++i) {
    const DispatchValue& a = args[i];
    std::string value;
    if (flags == DISPATCH_PROPERTYPUT) {
      if (a.type != DispatchValue::Type::kBool) return Fail("Wrong arguments for " + std::string(member) + ".");
      value = a.boolValue ? "True" : "False";
    } else {
      if (a.type != DispatchValue::Type::kInt) return Fail("Wrong arguments for " + std::string(member) + ".");
      value = std::to_string(a.intValue);
      // The device may answer only when the pulse is over, so its duration is added to the total
      // time-out: a 3000 ms pulse under a 5000 ms limit may take 8000 ms.
      if (i == 1 && a.intValue > 0) extraMs = a.intValue;  // a pulse's duration
    }
    // Values are only True, False or decimal integers, so they need no escaping. The trailing '&'
    // joins the client fields below: "Direction=2&Duration=500&ClientID=...".
    form += std::string(m->parameters[i]) + "=" + value + "&";
  }
  const std::uint32_t transaction = ++m_transaction;
  form += "ClientID=" + std::to_string(AlpacaClientId()) + "&ClientTransactionID=" + std::to_string(transaction);
  std::string url = FormatAlpacaAddress(m_address) + "/" + m->path;
  const bool put = flags != DISPATCH_PROPERTYGET;
  // A get carries the fields in the URL's query; a put or a method call sends the same text as its
  // body.
  if (!put) url += "?" + form;

  const std::string what = std::string(m->path) + " of " + m_address.host + ":" + std::to_string(m_address.port);
  std::string answer;
  std::string why;
  QJsonObject object;
  if (!AlpacaTransfer(url, put ? &form : nullptr, m_connectMs, m_totalMs + extraMs, what, &answer, &why) ||
      !AlpacaAnswerObject(answer, what, &object, &why)) {
    return Fail(why);
  }
  // *result is written only once the answer is sound; for members without a value it is reset to a
  // default DispatchValue.
  if (m->returnsBool) {
    const QJsonValue value = object.value("Value");
    if (!value.isBool()) return Fail("The answer to " + what + " has no boolean Value.");
    if (result) *result = DispatchValue::Bool(value.toBool());
  } else if (result) {
    *result = DispatchValue();
  }
  m_error.clear();
  return true;
}

}  // namespace zylar::camera
