#pragma once

// The one HTTP transfer of the Alpaca client (the telescope's members and the
// management API) and the check every Alpaca answer passes. libcurl, one
// easy handle per call, blocking on the calling thread; plain HTTP only, no
// proxy, no redirects followed; answers over 64 KiB are refused.

#include <QJsonObject>
#include <string>

namespace zylar::camera {

// A GET of url (putForm null) or a PUT of *putForm as a form body. True only
// for an HTTP 200 answer, whose body is then in *body; *why (when given)
// gets a sentence naming `what` otherwise.
bool AlpacaTransfer(const std::string& url, const std::string* putForm, long connectMs, long totalMs,
                    const std::string& what, std::string* body, std::string* why);

// The answer as a JSON object whose "ErrorNumber" is the integer 0.
bool AlpacaAnswerObject(const std::string& body, const std::string& what, QJsonObject* object, std::string* why);

// The ClientID every request of this process carries.
unsigned AlpacaClientId();

}  // namespace zylar::camera
