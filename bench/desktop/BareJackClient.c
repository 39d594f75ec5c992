/* The least a JACK MIDI client does, as the baseline of the desktop program's idle cost: opens a
 * client, registers the MIDI ports named on the command line ("in:NAME" or "out:NAME"), and each
 * period reads its inputs' events and clears its outputs. Runs until a termination signal.
 * Usage: bare_jack_client CLIENT-NAME in:NAME|out:NAME... */
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define MAX_PORTS 64

static jack_port_t* inputs[MAX_PORTS];
static jack_port_t* outputs[MAX_PORTS];
static int inputCount = 0, outputCount = 0;
static volatile unsigned long eventsSeen = 0;
static volatile sig_atomic_t stop = 0;

static int Process(jack_nframes_t frames, void* arg) {
    (void)arg;
    for (int i = 0; i < inputCount; ++i) {
        void* buffer = jack_port_get_buffer(inputs[i], frames);
        eventsSeen += jack_midi_get_event_count(buffer);
    }
    for (int i = 0; i < outputCount; ++i) jack_midi_clear_buffer(jack_port_get_buffer(outputs[i], frames));
    return 0;
}

static void OnSignal(int number) {
    (void)number;
    stop = 1;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s CLIENT-NAME in:NAME|out:NAME...\n", argv[0]);
        return 2;
    }
    jack_client_t* client = jack_client_open(argv[1], JackNoStartServer, NULL);
    if (client == NULL) return 1;
    for (int i = 2; i < argc; ++i) {
        const int isInput = strncmp(argv[i], "in:", 3) == 0;
        if (!isInput && strncmp(argv[i], "out:", 4) != 0) continue;
        const char* name = argv[i] + (isInput ? 3 : 4);
        jack_port_t* port =
            jack_port_register(client, name, JACK_DEFAULT_MIDI_TYPE, isInput ? JackPortIsInput : JackPortIsOutput, 0);
        if (port == NULL) continue;
        if (isInput && inputCount < MAX_PORTS) inputs[inputCount++] = port;
        if (!isInput && outputCount < MAX_PORTS) outputs[outputCount++] = port;
    }
    jack_set_process_callback(client, Process, NULL);
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    if (jack_activate(client) != 0) return 1;
    while (!stop) pause();
    jack_client_close(client);
    return 0;
}
