// The Ombrix transfer service, as a program that uses it as a library sees it:
// RunTransfer (one transfer run to its end under a retry policy, told to an
// observer), TransferService (create, start, poll, pause, resume, retry, cancel
// transfers one operation at a time), its settings and environment, and the
// status every operation answers.
#pragma once

#include "service/transfer_run.h"
#include "service/transfer_service.h"
