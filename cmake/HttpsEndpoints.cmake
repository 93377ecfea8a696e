# A build that reaches its hosts over https (OMBRIX_USE_HTTPS) must reach its analytics
# endpoints over https too: their documents, and the geolocation answer (read from the
# events endpoint's host), would otherwise leave the machine in the clear. Included by
# Deployment.cmake; also runs on its own, so that a test checks it without configuring
# the project:
#   cmake -DOMBRIX_USE_HTTPS=ON -DOMBRIX_ANALYTICS_EVENTS_URL=... -DOMBRIX_ANALYTICS_TRANSFERS_URL=... -P HttpsEndpoints.cmake
if(OMBRIX_USE_HTTPS)
  foreach(endpoint OMBRIX_ANALYTICS_EVENTS_URL OMBRIX_ANALYTICS_TRANSFERS_URL)
    if(NOT "${${endpoint}}" MATCHES "^[Hh][Tt][Tt][Pp][Ss]://")
      message(FATAL_ERROR "OMBRIX_USE_HTTPS is ON but ${endpoint} is \"${${endpoint}}\": "
                          "with https every endpoint must be an https:// address")
    endif()
  endforeach()
endif()
