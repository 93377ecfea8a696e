// The Ombrix transfer service, as a program that uses it as a library sees it:
// TransferService (create, start, poll, pause, resume, retry, cancel transfers),
// its settings and environment, and the status every operation answers.
#pragma once

#include "service/transfer_service.h"
