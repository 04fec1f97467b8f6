/* The least a run of product-batch must do on the sample data: open the data
 * and results files where drive G: resolves, hold them, read the data in
 * 256-byte reads, write the results (here a fixed text: the sample's
 * products), close both and wait for the line from standard input. It is the
 * yardstick for the cost of a whole run, so it is linked statically. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

static const char Results[] =
    "6\r\n12\r\n0\r\n0\r\n-2\r\n1410065408\r\n-5\r\n155\r\n12\r\n";

/* folder + "/dosdevices/g:/" + the program's folder + "/" + file, or 0 when
 * it does not fit. The names come from the build, as the program's. */
static int drive_path(char* out, size_t size, const char* file) {
    const char* prefix = getenv("WINEPREFIX");
    const char* home_suffix = "";
    if (prefix == NULL || prefix[0] == '\0') {
        prefix = getenv("HOME");
        home_suffix = "/.wine";
        if (prefix == NULL) {
            return 0;
        }
    }
    const char* parts[] = {prefix, home_suffix,
                           "/dosdevices/g:/" PRODUCT_FOLDER "/", file};
    size_t length = 0;
    for (size_t i = 0; i < sizeof parts / sizeof parts[0]; ++i) {
        for (const char* c = parts[i]; *c != '\0'; ++c) {
            if (length + 1 >= size) {
                return 0;
            }
            out[length++] = *c;
        }
    }
    out[length] = '\0';
    return 1;
}

int main(void) {
    char data_path[4096];
    char results_path[4096];
    if (!drive_path(data_path, sizeof data_path, PRODUCT_DATA_NAME) ||
        !drive_path(results_path, sizeof results_path, PRODUCT_RESULTS_NAME)) {
        _exit(3);
    }
    const int data = open(data_path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (data < 0 || flock(data, LOCK_EX | LOCK_NB) != 0) {
        _exit(2);
    }
    /* Emptied only once it is held, so that a file another process holds
     * comes out as it was. */
    const int results =
        open(results_path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (results < 0 || flock(results, LOCK_EX | LOCK_NB) != 0 ||
        ftruncate(results, 0) != 0) {
        _exit(5);
    }
    char buffer[256];
    while (read(data, buffer, sizeof buffer) > 0) {
    }
    close(data);
    if (write(results, Results, sizeof Results - 1) !=
        (ssize_t)(sizeof Results - 1)) {
        _exit(101);
    }
    close(results);
    /* The wait for Enter: reads until a line end or the end of the input. */
    ssize_t count;
    while ((count = read(STDIN_FILENO, buffer, sizeof buffer)) > 0 &&
           memchr(buffer, '\n', (size_t)count) == NULL) {
    }
    _exit(0);
}
