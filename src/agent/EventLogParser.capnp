# The wire contract between Quorvex and its agent: the EventLogParser class of the agent and the
# login that hands it out. The five methods of IEventLogParser keep their order, parameters and
# HRESULT meanings (0 S_OK, 0x80004005 E_FAIL); readEventLogRecords is the batched read added
# after them.
@0xef93ae615763f534;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("quorvex::agent::rpc");

# One record as ReadEventLogRecord's nine out parameters give it, in their order.
struct EventRecord {
  recordNumber @0 :Int32;
  generateDateTime @1 :Float64;   # days since 1899-12-30, local clock of the agent's computer
  eventId @2 :Int32;
  eventType @3 :Int32;
  eventCategory @4 :Text;
  sourceName @5 :Text;
  computerName @6 :Text;
  msg @7 :Text;
  userId @8 :Text;
}

interface EventLogParser {
  openEventLogData @0 (logName :Text) -> (result :UInt32, recordsReturned :Int32);
  closeEventLogData @1 () -> (result :UInt32);
  # On E_FAIL the record is empty: texts empty, numbers not meaningful.
  readEventLogRecord @2 () -> (result :UInt32, record :EventRecord);
  clearEventLog @3 (logName :Text, backupFileName :Text) -> (result :UInt32);
  getLastError @4 () -> (result :UInt32, lastError :Text);
  # Up to max records in order (fewer when the batch grows large); E_FAIL with no records at the
  # end, as readEventLogRecord.
  readEventLogRecords @5 (max :UInt32) -> (result :UInt32, records :List(EventRecord));
}

# What a client creates parsers with once it has logged in; each call gives a new object with its
# own record table, freed when the client releases it.
interface ParserFactory {
  createInstance @0 () -> (parser :EventLogParser);
}

# The bootstrap capability: nothing is handed out before the per-installation secret is shown.
interface AgentLogin {
  login @0 (secret :Data) -> (factory :ParserFactory);
}
