/* Runs commands in turn, ROUNDS times each, and prints one line per run:
 *   round  command-index  wall-seconds  max-RSS-KiB  exit-status  user-seconds  system-seconds
 * Round r starts with command r mod n, so no command always runs first. Standard input and
 * output of each run are /dev/null; standard error is kept.
 *
 * usage: measure ROUNDS -- COMMAND... [-- COMMAND...]... */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxCommands = 16 };

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static double Seconds(struct timeval t) {
    return (double)t.tv_sec + (double)t.tv_usec / 1e6;
}

static void RunOnce(char** command, int round, int index) {
    double start = Now();
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        execvp(command[0], command);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (child < 0 || wait4(child, &status, 0, &usage) < 0) {
        perror("measure");
        exit(1);
    }
    double seconds = Now() - start;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("%d %d %.9f %ld %d %.6f %.6f\n", round, index, seconds, usage.ru_maxrss, code,
           Seconds(usage.ru_utime), Seconds(usage.ru_stime));
    fflush(stdout);
}

int main(int argc, char** argv) {
    if (argc < 4 || strcmp(argv[2], "--") != 0) {
        fprintf(stderr, "usage: %s ROUNDS -- COMMAND... [-- COMMAND...]...\n", argv[0]);
        return 2;
    }
    int rounds = atoi(argv[1]);
    char** commands[kMaxCommands];
    int count = 0;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            argv[i] = NULL; /* ends the command before it */
            if (count == kMaxCommands || i + 1 == argc) {
                fprintf(stderr, "measure: too many or empty commands\n");
                return 2;
            }
            commands[count++] = &argv[i + 1];
        }
    }
    for (int round = 0; round < rounds; ++round)
        for (int k = 0; k < count; ++k) {
            int index = (round + k) % count;
            RunOnce(commands[index], round, index);
        }
    return 0;
}
