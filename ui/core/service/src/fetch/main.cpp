// ZvFetch: one HTTPS download for the service, in a process of its own so that libcurl
// and the libraries it brings are never mapped into the service. The service starts it
// with the download's settings as arguments and reads the result from descriptor 3.
#include <main_mng/alerts_mng/handlers/list_fetcher.h>

int main(int argc, char** argv) { return zorvane::service::manager::alerts::handlers::run_fetch_helper(argc, argv, 3); }
