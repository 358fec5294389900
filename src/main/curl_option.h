// Setting libcurl options: an option the transfer library refuses ends that
// transfer with an error answer, never the process.
#pragma once

#include <curl/curl.h>

namespace pv {

struct OptionRefused {
    CURLoption option;
    CURLcode code;
};

template <typename T>
void set_option(CURL* easy, CURLoption option, T value) {
    if (CURLcode rc = curl_easy_setopt(easy, option, value); rc != CURLE_OK) throw OptionRefused{option, rc};
}

} // namespace pv
