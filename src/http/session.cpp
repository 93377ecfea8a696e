/*
 * Reads and writes a session's proxy only under the session's lock, and makes round-robin
 * sessions, each with a new pool of its own.
 */
#include "http/session.h"

#include "http/round_robin_request_pool.h"
#include "http/session_factory.h"

namespace ombrix::http {

std::shared_ptr<Proxy> Session::GetProxy() const {
  MutexLock guard(lock_);
  return proxy_;
}

void Session::SetProxy(std::shared_ptr<Proxy> proxy) {
  MutexLock guard(lock_);
  proxy_ = std::move(proxy);
}

std::shared_ptr<Session> RoundRobinSessionFactory::CreateSession() {
  return std::make_shared<Session>(std::make_shared<RoundRobinRequestPool>());
}

}  // namespace ombrix::http
