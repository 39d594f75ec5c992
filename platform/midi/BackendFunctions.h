// The functions every back end folder defines, declared once. Included inside a back end's own
// namespace (MidiServices::Jack, MidiServices::InProcess), so it has no include guard; the
// back end's operations table (KORVANE_MIDI_BACKEND_OPS) points at them.
bool IsUsable(Error* error);
std::string Version();
bool OpenSession(std::string_view name, Error* error);
void CloseSession();
bool SessionOpen();
bool ServerRunning();
bool ServerAnswers();
bool StartWatcher(WatcherHandler handler, Error* error);
void StopWatcher();
std::vector<EndpointInfo> ListEndpoints(Error* error);
ConnectionId CreateConnection(std::string_view deviceId, MessageHandler handler, uint64_t tag);
bool OpenConnection(ConnectionId connection, Error* error);
std::string ConnectionDeviceId(ConnectionId connection);
void Disconnect(ConnectionId connection);
bool SendPacket(ConnectionId connection, const uint32_t (&words)[4], uint32_t wordCount, uint64_t timestamp);
std::vector<LegacyPortInfo> ListLegacyPorts(Direction direction, Error* error);
ConnectionId OpenLegacyPort(std::string_view deviceId, Direction direction, LegacyMessageHandler handler, uint64_t tag,
                            Error* error);
bool SendLegacyBytes(ConnectionId port, const uint8_t* bytes, uint32_t size);
void CloseLegacyPort(ConnectionId port);
bool LoopbackTransportAvailable();
bool LoopbackExists(std::string_view uniqueId);
LoopbackResult CreateLoopback(std::string_view name, std::string_view uniqueId);
std::vector<LoopbackEntry> ListLoopbacks(Error* error);
void RemoveLoopback(std::string_view uniqueId);
LoopbackResult RenameLoopback(std::string_view uniqueId, std::string_view name);
// The MIDI clock: microseconds of the back end's own time base.
uint64_t ClockNow();
