// The request-message calls that stay inside the library: appending a control or a
// registration-information entry as it is.
#pragma once

#include "tessrel/crmf.h"

extern "C" {

// Append atav to the certReq's controls, or to the message's regInfo, creating the list when
// absent; 1 or 0.
int TSRL_CRMF_MSG_push0_regCtrl(TSRL_CRMF_MSG* crm, TSRL_CRMF_ATTRIBUTETYPEANDVALUE* atav);
int TSRL_CRMF_MSG_push0_regInfo(TSRL_CRMF_MSG* crm, TSRL_CRMF_ATTRIBUTETYPEANDVALUE* atav);

}  // extern "C"
