/* A JACK audio client for end-to-end tests: listens to every audio output port of the other
 * clients (connecting each as it appears) and reports when what it hears turns loud or silent,
 * with JACK frame times.
 *
 * Usage: korvane_audio_probe CLIENT_NAME
 * stdin: "quit" (or end of input) closes the client.
 * stdout, one line each, flushed:
 *   ready CLIENT_FULL_NAME        active, listening
 *   clock JACK_USEC MONOTONIC_USEC  the JACK clock and CLOCK_MONOTONIC read together (microseconds)
 *   connected PORT                an audio output port is now heard: one there at the start, or one
 *                                 the server announced, which it does once the port's client is in
 *                                 its graph (jackd marks a client active before that, and a
 *                                 start that never gets there fails)
 *   sound FRAME PEAK USEC         the first period whose peak is above the threshold, after silence,
 *                                 and the JACK time its first loud frame leaves the server
 *   silence FRAME                 the first silent period after sound
 * A period is silent below -60 dBFS (0.001). */
#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define CHANNELS 2
#define THRESHOLD 0.001f

typedef struct {
    int loud;
    unsigned frame;
    float peak;
    jack_time_t usec;
} Change;

static jack_client_t* client;
static jack_port_t* inputs[CHANNELS];
static jack_ringbuffer_t* changes;
static int loud = 0;
static volatile int serverGone = 0;
static int connectedCount = 0;

/* Ports the server announced, from its notification thread to the main loop. */
static pthread_mutex_t announcedLock = PTHREAD_MUTEX_INITIALIZER;
static jack_port_id_t announced[1024];
static int announcedCount = 0;

static int Process(jack_nframes_t frames, void* argument) {
    (void)argument;
    float peak = 0.0f;
    jack_nframes_t firstLoud = frames;
    for (int c = 0; c < CHANNELS; ++c) {
        const float* samples = jack_port_get_buffer(inputs[c], frames);
        for (jack_nframes_t i = 0; i < frames; ++i) {
            const float v = samples[i] < 0 ? -samples[i] : samples[i];
            if (v > peak) peak = v;
            if (v > THRESHOLD && i < firstLoud) firstLoud = i;
        }
    }
    const int now = peak > THRESHOLD;
    if (now != loud && jack_ringbuffer_write_space(changes) >= sizeof(Change)) {
        const jack_nframes_t start = jack_last_frame_time(client);
        /* This cycle's buffer leaves the server during the next one: its first loud frame is heard
         * a period after the cycle's start frame plus its offset. */
        Change change = {now, start, peak, now ? jack_frames_to_time(client, start + frames + firstLoud) : 0};
        jack_ringbuffer_write(changes, (const char*)&change, sizeof change);
        loud = now;
    }
    return 0;
}

static void ServerGone(void* argument) {
    (void)argument;
    serverGone = 1;
}

static void PortRegistered(jack_port_id_t port, int registered, void* argument) {
    (void)argument;
    if (!registered) return;
    pthread_mutex_lock(&announcedLock);
    if (announcedCount < (int)(sizeof announced / sizeof announced[0])) announced[announcedCount++] = port;
    pthread_mutex_unlock(&announcedLock);
}

/* Connects an audio output port of another client to one of our inputs (alternating channels). */
static void Hear(jack_port_t* port) {
    if (port == NULL || jack_port_is_mine(client, port)) return;
    if (!(jack_port_flags(port) & JackPortIsOutput) || strcmp(jack_port_type(port), JACK_DEFAULT_AUDIO_TYPE) != 0)
        return;
    const char* name = jack_port_name(port);
    const char* target = jack_port_name(inputs[connectedCount % CHANNELS]);
    if (jack_connect(client, name, target) == 0) {
        ++connectedCount;
        printf("connected %s\n", name);
    }
}

static void HearExistingOutputs(void) {
    const char** ports = jack_get_ports(client, NULL, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    if (ports == NULL) return;
    for (int i = 0; ports[i] != NULL; ++i) Hear(jack_port_by_name(client, ports[i]));
    jack_free(ports);
}

static void HearAnnouncedOutputs(void) {
    jack_port_id_t ports[sizeof announced / sizeof announced[0]];
    pthread_mutex_lock(&announcedLock);
    const int count = announcedCount;
    memcpy(ports, announced, sizeof ports[0] * (size_t)count);
    announcedCount = 0;
    pthread_mutex_unlock(&announcedLock);
    for (int i = 0; i < count; ++i) Hear(jack_port_by_id(client, ports[i]));
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s CLIENT_NAME\n", argv[0]);
        return 2;
    }
    jack_status_t status;
    client = jack_client_open(argv[1], JackNoStartServer, &status);
    if (client == NULL) {
        fprintf(stderr, "cannot open JACK client %s (status 0x%x)\n", argv[1], (unsigned)status);
        return 1;
    }
    for (int c = 0; c < CHANNELS; ++c) {
        char name[16];
        snprintf(name, sizeof name, "in_%d", c + 1);
        inputs[c] = jack_port_register(client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (inputs[c] == NULL) {
            fprintf(stderr, "cannot register port %s\n", name);
            return 1;
        }
    }
    changes = jack_ringbuffer_create(1024 * sizeof(Change));
    jack_set_process_callback(client, Process, NULL);
    jack_on_shutdown(client, ServerGone, NULL);
    jack_set_port_registration_callback(client, PortRegistered, NULL);
    if (jack_activate(client) != 0) {
        fprintf(stderr, "cannot activate the client\n");
        return 1;
    }
    HearExistingOutputs();
    printf("ready %s\n", jack_get_client_name(client));
    struct timespec mono;
    clock_gettime(CLOCK_MONOTONIC, &mono);
    printf("clock %llu %llu\n", (unsigned long long)jack_get_time(),
           (unsigned long long)mono.tv_sec * 1000000ULL + (unsigned long long)mono.tv_nsec / 1000ULL);
    fflush(stdout);
    for (;;) {
        struct pollfd in = {STDIN_FILENO, POLLIN, 0};
        if (serverGone) break;
        if (poll(&in, 1, 10) > 0) {
            char line[256];
            if (fgets(line, sizeof line, stdin) == NULL || strncmp(line, "quit", 4) == 0) break;
        }
        HearAnnouncedOutputs();
        Change change;
        while (jack_ringbuffer_read_space(changes) >= sizeof change) {
            jack_ringbuffer_read(changes, (char*)&change, sizeof change);
            if (change.loud)
                printf("sound %u %.4f %llu\n", change.frame, change.peak, (unsigned long long)change.usec);
            else
                printf("silence %u\n", change.frame);
        }
        fflush(stdout);
    }
    jack_deactivate(client);
    jack_client_close(client);
    jack_ringbuffer_free(changes);
    return 0;
}
