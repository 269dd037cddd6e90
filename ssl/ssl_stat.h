// Texts of the handshake states, by state number ("unknown state" / "UNKWN" outside the table).
#pragma once

const char* ssl_state_text_long(int state);
const char* ssl_state_text_short(int state);
