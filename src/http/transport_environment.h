// The check a command makes of its transport settings before its first request.
#pragma once

namespace ombrix::http {

// Throws std::invalid_argument, with a message naming the variable, when this
// process's OMBRIX_HTTPS is not a switch (see UrlScheme) or its OMBRIX_CA_BUNDLE
// names a file without a readable certificate (see CaBundle). Either would fail
// every request later; checked first, the command ends at once with the reason
// instead of with a network error.
void CheckTransportEnvironment();

}  // namespace ombrix::http
