/* A session manager of the smallest kind, through the real X session management library: clients
 * that SESSION_MANAGER points at it register, and it asks them to save as a desktop does at a
 * logout. It listens only on the local transport and takes any local client. Its first line of
 * standard output is the value for SESSION_MANAGER; then one line per event:
 *
 *     registered           a client registered (a new session id)
 *     save-yourself-done   a client answered a save request, successfully or not (then "failed")
 *     closed               a client closed its connection
 *
 * It reads commands a line each on standard input:
 *
 *     save                 SaveYourself to every client: global, shutdown, no interaction
 *
 * and ends at the end of its input. */

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define MOST_CONNECTIONS 16

static IceConn connections[MOST_CONNECTIONS];
static SmsConn clients[MOST_CONNECTIONS];
static int connection_count;
static int client_count;

static void say(const char* line)
{
    printf("%s\n", line);
    fflush(stdout);
}

static void forget_client(SmsConn client)
{
    for (int i = 0; i < client_count; ++i) {
        if (clients[i] == client) {
            clients[i] = clients[--client_count];
            return;
        }
    }
}

static Status register_client(SmsConn client, SmPointer data, char* previous_id)
{
    (void)data;
    char* id = previous_id != NULL ? previous_id : SmsGenerateClientID(client);
    if (id == NULL) {
        return 0;
    }
    SmsRegisterClientReply(client, id);
    if (id != previous_id) {
        free(id);
    }
    if (client_count < MOST_CONNECTIONS) {
        clients[client_count++] = client;
    }
    say("registered");
    return 1;
}

static void interact_request(SmsConn client, SmPointer data, int dialog_type)
{
    (void)data;
    (void)dialog_type;
    SmsInteract(client);
}

static void interact_done(SmsConn client, SmPointer data, Bool cancel_shutdown)
{
    (void)client;
    (void)data;
    (void)cancel_shutdown;
}

static void save_yourself_request(SmsConn client, SmPointer data, int save_type, Bool shutdown,
                                  int interact_style, Bool fast, Bool global)
{
    (void)client;
    (void)data;
    (void)save_type;
    (void)shutdown;
    (void)interact_style;
    (void)fast;
    (void)global;
}

static void save_yourself_phase2_request(SmsConn client, SmPointer data)
{
    (void)data;
    SmsSaveYourselfPhase2(client);
}

static void save_yourself_done(SmsConn client, SmPointer data, Bool success)
{
    (void)client;
    (void)data;
    say(success ? "save-yourself-done" : "save-yourself-done failed");
}

static void close_connection(SmsConn client, SmPointer data, int count, char** reasons)
{
    (void)data;
    SmFreeReasons(count, reasons);
    forget_client(client);
    IceConn ice = SmsGetIceConnection(client);
    SmsCleanUp(client);
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
    for (int i = 0; i < connection_count; ++i) {
        if (connections[i] == ice) {
            connections[i] = connections[--connection_count];
            break;
        }
    }
    say("closed");
}

static void set_properties(SmsConn client, SmPointer data, int count, SmProp** properties)
{
    (void)client;
    (void)data;
    for (int i = 0; i < count; ++i) {
        SmFreeProperty(properties[i]);
    }
    free(properties);
}

static void delete_properties(SmsConn client, SmPointer data, int count, char** names)
{
    (void)client;
    (void)data;
    for (int i = 0; i < count; ++i) {
        free(names[i]);
    }
    free(names);
}

static void get_properties(SmsConn client, SmPointer data)
{
    (void)data;
    SmsReturnProperties(client, 0, NULL);
}

static Status new_client(SmsConn client, SmPointer data, unsigned long* mask,
                         SmsCallbacks* callbacks, char** failure)
{
    (void)client;
    (void)data;
    (void)failure;
    memset(callbacks, 0, sizeof *callbacks);
    callbacks->register_client.callback = register_client;
    callbacks->interact_request.callback = interact_request;
    callbacks->interact_done.callback = interact_done;
    callbacks->save_yourself_request.callback = save_yourself_request;
    callbacks->save_yourself_phase2_request.callback = save_yourself_phase2_request;
    callbacks->save_yourself_done.callback = save_yourself_done;
    callbacks->close_connection.callback = close_connection;
    callbacks->set_properties.callback = set_properties;
    callbacks->delete_properties.callback = delete_properties;
    callbacks->get_properties.callback = get_properties;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
            SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
            SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
    return 1;
}

/* Only clients on this machine's local transport: the test's own program. */
static Bool local_only(char* host)
{
    return host != NULL && strncmp(host, "local/", 6) == 0;
}

/* A client that goes away (killed at the end of a test) ends its connection, not the manager:
 * the default handler would exit. */
static void ignore_io_error(IceConn ice)
{
    (void)ice;
}

int main(void)
{
    char error[256] = "";
    IceSetIOErrorHandler(ignore_io_error);
    if (!SmsInitialize("swatchhound-tests", "1", new_client, NULL, local_only, sizeof error,
                       error)) {
        fprintf(stderr, "xsmp_manager: %s\n", error);
        return 1;
    }
    int listener_count = 0;
    IceListenObj* listeners = NULL;
    if (!IceListenForConnections(&listener_count, &listeners, sizeof error, error)) {
        fprintf(stderr, "xsmp_manager: %s\n", error);
        return 1;
    }
    IceListenObj local[MOST_CONNECTIONS];
    int local_count = 0;
    for (int i = 0; i < listener_count; ++i) {
        char* name = IceGetListenConnectionString(listeners[i]);
        if (name != NULL && strncmp(name, "local/", 6) == 0 && local_count < MOST_CONNECTIONS) {
            IceSetHostBasedAuthProc(listeners[i], local_only);
            local[local_count++] = listeners[i];
        }
        free(name);
    }
    if (local_count == 0) {
        fprintf(stderr, "xsmp_manager: no local transport to listen on\n");
        return 1;
    }
    char* ids = IceComposeNetworkIdList(local_count, local);
    say(ids);
    free(ids);

    for (;;) {
        struct pollfd fds[1 + 2 * MOST_CONNECTIONS];
        int n = 0;
        fds[n++] = (struct pollfd){.fd = STDIN_FILENO, .events = POLLIN};
        for (int i = 0; i < local_count; ++i) {
            fds[n++] =
                (struct pollfd){.fd = IceGetListenConnectionNumber(local[i]), .events = POLLIN};
        }
        for (int i = 0; i < connection_count; ++i) {
            fds[n++] = (struct pollfd){.fd = IceConnectionNumber(connections[i]), .events = POLLIN};
        }
        if (poll(fds, (nfds_t)n, -1) < 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            char line[64];
            if (fgets(line, sizeof line, stdin) == NULL) {
                return 0;
            }
            if (strcmp(line, "save\n") == 0) {
                for (int i = 0; i < client_count; ++i) {
                    SmsSaveYourself(clients[i], SmSaveBoth, True, SmInteractStyleNone, False);
                }
            }
        }
        for (int i = 0; i < local_count; ++i) {
            if (fds[1 + i].revents != 0 && connection_count < MOST_CONNECTIONS) {
                IceAcceptStatus status;
                IceConn ice = IceAcceptConnection(local[i], &status);
                if (ice != NULL && status == IceAcceptSuccess) {
                    connections[connection_count++] = ice;
                }
            }
        }
        /* Backwards: a connection that ends is replaced by the last one. */
        for (int i = n - 1; i > local_count; --i) {
            if (fds[i].revents == 0) {
                continue;
            }
            const int index = i - 1 - local_count;
            IceConn ice = connections[index];
            if (IceProcessMessages(ice, NULL, NULL) == IceProcessMessagesIOError) {
                for (int c = 0; c < client_count; ++c) {
                    if (SmsGetIceConnection(clients[c]) == ice) {
                        SmsCleanUp(clients[c]);
                        clients[c] = clients[--client_count];
                        break;
                    }
                }
                IceSetShutdownNegotiation(ice, False);
                IceCloseConnection(ice);
                connections[index] = connections[--connection_count];
                say("closed");
            }
        }
    }
}
