// The line database's connection text in either of libpq's forms, a
// postgresql:// URL or key=value words ("host=db dbname=line user=quill"),
// recognised and read by libpq's own parser (PQconninfoParse). Wherever the
// station names the line's database (messages, the sync header, the Records
// window, the runner's last words) it shows the text without_password():
// without password and without sslpassword. A message libpq wrote about the
// text may quote it, or a piece of it: without_secrets() cleans such a message.
#pragma once

#include <string>

namespace quillfen::line {

// True when text names a PostgreSQL database rather than a store's path: a
// postgresql:// or postgres:// URL, key=value words libpq reads, or words
// that begin as such ("host=db passwrod=x") even when libpq cannot read the
// rest, so that they are never taken for a file and echoed.
bool is_connection_text(const std::string &text);

// The connection text as shown, without password and sslpassword. A URL
// stays a URL (its user part's password and those parameters left out);
// key=value words are written again from libpq's reading of them, in
// libpq's order. Key=value words libpq cannot read are not shown at all.
std::string without_password(const std::string &conninfo);

// message, written about conninfo (by libpq or by the station), with the
// connection text shown as without_password() shows it and the values of
// password and sslpassword masked as "***". For a text libpq cannot read,
// every quoted piece of it that is not a key is masked as well (libpq's
// complaints quote the token they stumbled on).
std::string without_secrets(const std::string &message, const std::string &conninfo);

}  // namespace quillfen::line
