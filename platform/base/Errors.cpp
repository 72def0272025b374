/*
 * Keeps a last-error code for each thread, turns Windows error codes into English text, and
 * translates errno values into those codes. The three jobs are independent: the translation only
 * returns a code, and the text lookup only reads a table, so neither changes the stored error. A
 * caller that wants a failed system call to show up in GetLastError translates its errno and
 * passes the result to SetLastError itself. Win32, network management, RPC and socket codes share
 * one number space and one text table.
 */
#include "platform/base/Errors.h"

#include <cerrno>
#include <unordered_map>

namespace
{
// Each thread has its own copy, which starts as ERROR_SUCCESS. A failure recorded on a worker
// thread is therefore invisible to the thread that started it, and has to be handed over
// explicitly if that thread is to report it. No lock is needed, because the variable is reached
// only through GetLastError and SetLastError on the current thread.
thread_local DWORD t_lastError = ERROR_SUCCESS;

// The table is a local static, built on the first call, so a lookup works even while other files'
// globals are still being initialized. The language makes that first construction happen once even
// when several threads arrive together. Afterwards the map is const and is only read, so lookups
// need no lock.
const std::unordered_map<DWORD, const char*>& ErrorTexts()
{
    // Each code should appear once: a repeated key compiles without complaint, but only one of its
    // texts is kept. Long texts are split into adjacent literals that the compiler joins without
    // adding anything, so the space between two words has to stand inside one of the pieces, as in
    // "another process has " followed by "locked a portion of the file.". The map stores bare
    // pointers, which is enough for literals because they live as long as the program; a text
    // built at run time could not be added this way.
    static const std::unordered_map<DWORD, const char*> texts = {
        {ERROR_SUCCESS, "The operation completed successfully."},
        {ERROR_INVALID_FUNCTION, "Incorrect function."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
        {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_INVALID_HANDLE, "The handle is invalid."},
        {ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
        {ERROR_BAD_FORMAT, "An attempt was made to load a program with an incorrect format."},
        {ERROR_INVALID_DATA, "The data is invalid."},
        {ERROR_OUTOFMEMORY, "Not enough storage is available to complete this operation."},
        {ERROR_NO_MORE_FILES, "There are no more files."},
        {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
        {ERROR_READ_FAULT, "The system cannot read from the specified device."},
        {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
        {ERROR_SHARING_VIOLATION,
         "The process cannot access the file because it is being used by another process."},
        {ERROR_LOCK_VIOLATION, "The process cannot access the file because another process has "
                               "locked a portion of the file."},
        {ERROR_HANDLE_EOF, "Reached the end of the file."},
        {ERROR_NOT_SUPPORTED, "The request is not supported."},
        {ERROR_BAD_NETPATH, "The network path was not found."},
        {ERROR_REQ_NOT_ACCEP, "No more connections can be made to this remote computer at this "
                              "time because there are already as many connections as the "
                              "computer can accept."},
        {ERROR_FILE_EXISTS, "The file exists."},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
        {ERROR_BROKEN_PIPE, "The pipe has been ended."},
        {ERROR_BUFFER_OVERFLOW, "The file name is too long."},
        {ERROR_DISK_FULL, "There is not enough space on the disk."},
        {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
        {ERROR_SEM_TIMEOUT, "The semaphore timeout period has expired."},
        {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
        {ERROR_INVALID_LEVEL, "The system call level is not correct."},
        {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
        {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
        {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
        {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
        {ERROR_BAD_PATHNAME, "The specified path is invalid."},
        {ERROR_BUSY, "The requested resource is in use."},
        {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
        {ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application."},
        {ERROR_ENVVAR_NOT_FOUND, "The system could not find the environment option that was "
                                 "entered."},
        {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
        {ERROR_MORE_DATA, "More data is available."},
        {WAIT_TIMEOUT, "The wait operation timed out."},
        {ERROR_NO_MORE_ITEMS, "No more data is available."},
        {ERROR_DIRECTORY, "The directory name is invalid."},
        {ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller."},
        {ERROR_PARTIAL_COPY, "Only part of a ReadProcessMemory or WriteProcessMemory request was "
                             "completed."},
        {ERROR_INVALID_ADDRESS, "Attempt to access invalid address."},
        {ERROR_ARITHMETIC_OVERFLOW, "Arithmetic result exceeded 32 bits."},
        {ERROR_ABANDONED_WAIT_0, "The wait operation was abandoned."},
        {ERROR_OPERATION_ABORTED, "The I/O operation has been aborted because of either a thread "
                                  "exit or an application request."},
        {ERROR_IO_INCOMPLETE, "Overlapped I/O event is not in a signaled state."},
        {ERROR_IO_PENDING, "Overlapped I/O operation is in progress."},
        {ERROR_NOACCESS, "Invalid access to memory location."},
        {ERROR_INVALID_FLAGS, "Invalid flags."},
        {ERROR_FILE_INVALID, "The volume for a file has been externally altered so that the "
                             "opened file is no longer valid."},
        {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
        {ERROR_CANTREAD, "The configuration registry key could not be read."},
        {ERROR_CANTWRITE, "The configuration registry key could not be written."},
        {ERROR_REGISTRY_CORRUPT, "The configuration registry database is corrupt."},
        {ERROR_REGISTRY_IO_FAILED, "An I/O operation initiated by the registry failed "
                                   "unrecoverably."},
        {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked "
                            "for deletion."},
        {ERROR_KEY_HAS_CHILDREN, "Cannot create a symbolic link in a registry key that already "
                                 "has subkeys or values."},
        {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
        {ERROR_SERVICE_REQUEST_TIMEOUT, "The service did not respond to the start or control "
                                        "request in a timely fashion."},
        {ERROR_SERVICE_NO_THREAD, "A thread could not be created for the service."},
        {ERROR_SERVICE_DATABASE_LOCKED, "The service database is locked."},
        {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
        {ERROR_INVALID_SERVICE_ACCOUNT, "The account name is invalid or does not exist, or the "
                                        "password is invalid for the account name specified."},
        {ERROR_SERVICE_DISABLED, "The service cannot be started, either because it is disabled "
                                 "or because it has no enabled devices associated with it."},
        {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed "
                                       "service."},
        {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot accept control messages at this "
                                           "time."},
        {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
        {ERROR_EXCEPTION_IN_SERVICE, "An exception occurred in the service when handling the "
                                     "control request."},
        {ERROR_SERVICE_SPECIFIC_ERROR, "The service has returned a service-specific error code."},
        {ERROR_PROCESS_ABORTED, "The process terminated unexpectedly."},
        {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."},
        {ERROR_SERVICE_EXISTS, "The specified service already exists."},
        {ERROR_NO_UNICODE_TRANSLATION, "No mapping for the Unicode character exists in the "
                                       "target multi-byte code page."},
        {ERROR_NOT_FOUND, "Element not found."},
        {ERROR_CANCELLED, "The operation was canceled by the user."},
        {ERROR_CONNECTION_REFUSED, "The remote computer refused the network connection."},
        {ERROR_NOT_ALL_ASSIGNED, "Not all privileges or groups referenced are assigned to the "
                                 "caller."},
        {ERROR_INVALID_OWNER, "This security ID may not be assigned as the owner of this object."},
        {ERROR_PRIVILEGE_NOT_HELD, "A required privilege is not held by the client."},
        {ERROR_NO_SUCH_USER, "The specified account does not exist."},
        {ERROR_WRONG_PASSWORD, "Unable to update the password. The value provided as the current "
                               "password is incorrect."},
        {ERROR_LOGON_FAILURE, "Logon failure: unknown user name or bad password."},
        {ERROR_NO_SUCH_PRIVILEGE, "A specified privilege does not exist."},
        {ERROR_NONE_MAPPED, "No mapping between account names and security IDs was done."},
        {ERROR_INVALID_ACL, "The access control list (ACL) structure is invalid."},
        {ERROR_NO_SUCH_ALIAS, "The specified local group does not exist."},
        {ERROR_MEMBER_NOT_IN_ALIAS, "The specified account name is not a member of the group."},
        {ERROR_MEMBER_IN_ALIAS, "The specified account name is already a member of the group."},
        {ERROR_NO_SUCH_MEMBER, "A new member could not be added to or removed from the local "
                               "group because the member does not exist."},
        {ERROR_INVALID_MEMBER, "A new member could not be added to a local group because the "
                               "member has the wrong account type."},
        {NERR_GroupNotFound, "The group name could not be found."},
        {NERR_UserNotFound, "The user name could not be found."},
        {NERR_UserExists, "The account already exists."},
        {NERR_PasswordTooShort, "The password does not meet the password policy requirements."},
        {ERROR_INVALID_SID, "The security ID structure is invalid."},
        {ERROR_INVALID_SECURITY_DESCR, "The security descriptor structure is invalid."},
        {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."},
        {ERROR_NO_SYSTEM_RESOURCES, "Insufficient system resources exist to complete the "
                                    "requested service."},
        {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
        {ERROR_DATATYPE_MISMATCH, "Data of this type is not supported."},
        {ERROR_INVALID_STATE, "The group or resource is not in the correct state to perform the "
                              "requested operation."},
        {RPC_S_INVALID_STRING_BINDING, "The string binding is invalid."},
        {RPC_S_WRONG_KIND_OF_BINDING, "The binding handle is not the correct type."},
        {RPC_S_INVALID_BINDING, "The binding handle is invalid."},
        {RPC_S_PROTSEQ_NOT_SUPPORTED, "The RPC protocol sequence is not supported."},
        {RPC_S_INVALID_RPC_PROTSEQ, "The RPC protocol sequence is invalid."},
        {RPC_S_INVALID_ENDPOINT_FORMAT, "The endpoint format is invalid."},
        {RPC_S_ALREADY_LISTENING, "The RPC server is already listening."},
        {RPC_S_NOT_LISTENING, "The RPC server is not listening."},
        {RPC_S_UNKNOWN_IF, "The interface is unknown."},
        {RPC_S_OUT_OF_RESOURCES, "Not enough resources are available to complete this operation."},
        {RPC_S_SERVER_UNAVAILABLE, "The RPC server is unavailable."},
        {RPC_S_SERVER_TOO_BUSY, "The RPC server is too busy to complete this operation."},
        {RPC_S_CALL_FAILED, "The remote procedure call failed."},
        {RPC_S_CALL_FAILED_DNE, "The remote procedure call failed and did not execute."},
        {RPC_S_PROTOCOL_ERROR, "A remote procedure call (RPC) protocol error occurred."},
        {RPC_S_PROCNUM_OUT_OF_RANGE, "The procedure number is out of range."},
        {RPC_S_INVALID_AUTH_IDENTITY, "The security context is invalid."},
        {RPC_X_SS_IN_NULL_CONTEXT, "A null context handle was passed from the client to the "
                                   "host during a remote procedure call."},
        {RPC_X_SS_CONTEXT_DAMAGED, "The context handle changed during a remote procedure call."},
        {RPC_X_BAD_STUB_DATA, "The stub received bad data."},
        {RPC_S_CALL_CANCELLED, "The remote procedure call was cancelled."},
        {RPC_S_INVALID_STRING_UUID, "The string universal unique identifier (UUID) is invalid."},
        {RPC_S_INVALID_NET_ADDR, "The network address is invalid."},
        {RPC_S_NO_ENDPOINT_FOUND, "No endpoint was found."},
        {RPC_S_ALREADY_REGISTERED, "The object universal unique identifier (UUID) has already "
                                   "been registered."},
        {RPC_S_NO_PROTSEQS_REGISTERED, "No protocol sequences have been registered."},
        {RPC_S_CANT_CREATE_ENDPOINT, "The endpoint cannot be created."},
        {RPC_S_NO_CALL_ACTIVE, "There is no remote procedure call active in this thread."},
        {RPC_S_DUPLICATE_ENDPOINT, "The endpoint is a duplicate."},
        {RPC_S_STRING_TOO_LONG, "The string is too long."},
        {RPC_X_NULL_REF_POINTER, "A null reference pointer was passed to the stub."},
        {ERROR_TRUST_FAILURE, "The network logon failed."},
        {RPC_S_SEC_PKG_ERROR, "A security package specific error occurred."},
        {WSAEINTR, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
        {WSAEBADF, "The file handle supplied is not valid."},
        {WSAEACCES, "An attempt was made to access a socket in a way forbidden by its access "
                    "permissions."},
        {WSAEFAULT, "The system detected an invalid pointer address in attempting to use a "
                    "pointer argument in a call."},
        {WSAEINVAL, "An invalid argument was supplied."},
        {WSAEMFILE, "Too many open sockets."},
        {WSAEWOULDBLOCK, "A non-blocking socket operation could not be completed immediately."},
        {WSAEINPROGRESS, "A blocking operation is currently executing."},
        {WSAEALREADY, "An operation was attempted on a non-blocking socket that already had an "
                      "operation in progress."},
        {WSAENOTSOCK, "An operation was attempted on something that is not a socket."},
        {WSAEMSGSIZE, "A message sent on a datagram socket was larger than the internal message "
                      "buffer or some other network limit."},
        {WSAEADDRINUSE, "Only one usage of each socket address (protocol/network address/port) "
                        "is normally permitted."},
        {WSAEADDRNOTAVAIL, "The requested address is not valid in its context."},
        {WSAENETDOWN, "A socket operation encountered a dead network."},
        {WSAENETUNREACH, "A socket operation was attempted to an unreachable network."},
        {WSAECONNABORTED, "An established connection was aborted by the software in your host "
                          "machine."},
        {WSAECONNRESET, "An existing connection was forcibly closed by the remote host."},
        {WSAENOTCONN, "A request to send or receive data was disallowed because the socket is "
                      "not connected."},
        {WSAETIMEDOUT, "A connection attempt failed because the connected party did not properly "
                       "respond after a period of time."},
        {WSAECONNREFUSED, "No connection could be made because the target machine actively "
                          "refused it."},
        {WSAEHOSTUNREACH, "A socket operation was attempted to an unreachable host."},
        {WSAHOST_NOT_FOUND, "No such host is known."},
        {WSATRY_AGAIN, "This is usually a temporary error during hostname resolution and means "
                       "that the local server did not receive a response from an authoritative "
                       "server."},
        {WSANO_DATA, "The requested name is valid, but no data of the requested type was found."},
    };
    return texts;
}
} // namespace

// Reading does not clear the code, and within this file only SetLastError changes it. The value is
// therefore meaningful just after a call that reported failure; after a success it may still be
// the code of some earlier failure on the same thread.
DWORD GetLastError()
{
    return t_lastError;
}

// Overwrites the previous code without keeping it. A function that cleans up after a failure
// should record its code last, or save and restore it, because a cleanup step that also calls
// SetLastError would replace the reason the caller needs to see.
void SetLastError(DWORD code)
{
    t_lastError = code;
}

// Returns a string of its own, so the caller may keep or change it without affecting the table.
// The text is passed on exactly as stored: a marker such as %1 is not filled in, and no line break
// is added at the end.
std::string GetErrorText(DWORD code)
{
    const auto& texts = ErrorTexts();
    auto it = texts.find(code);
    if (it != texts.end())
        return it->second;
    // A code without an entry still yields something that can be logged and looked up: 9999
    // becomes "Unknown error 9999". The result is never empty, so callers cannot use emptiness to
    // detect an unknown code.
    return "Unknown error " + std::to_string(code);
}

// Takes the errno value as an argument instead of reading errno, so the caller should save it
// right after the failing call, before another library call can overwrite it. Several values share
// one result, which means that the translation cannot be reversed; code that must tell them apart
// has to test errno first. For example, ENOENT becomes ERROR_FILE_NOT_FOUND, which GetErrorText
// renders as "The system cannot find the file specified.".
DWORD Win32ErrorFromErrno(int err)
{
    // Case labels must have distinct values, and some errno names are synonyms on Linux: ENOTSUP
    // equals EOPNOTSUPP and EWOULDBLOCK equals EAGAIN. Adding the second name of such a pair would
    // not compile there.
    switch (err)
    {
    // Without this case, zero would reach the default and a success would be reported as a general
    // failure.
    case 0:
        return ERROR_SUCCESS;
    // The system gives ENOENT both for a missing last name and for a missing directory on the way
    // to it. Both end up here as a missing file, so ERROR_PATH_NOT_FOUND is returned only when a
    // part of the path exists but is not a directory.
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    // Missing file permissions, a missing privilege and a read-only file system all become a plain
    // refusal, so the resulting code alone does not show whether different permissions would help.
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    // The table also has ERROR_FILE_EXISTS, but this translation never returns it. Callers that
    // create files and want to recognize an existing one should compare with ERROR_ALREADY_EXISTS.
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    // EMFILE is the limit of this process and ENFILE that of the whole system; the caller sees the
    // same code for both.
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
        return ERROR_DISK_FULL;
    // ERROR_BUFFER_OVERFLOW also has a text about a long file name, but over-long names are
    // reported with this code.
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
        return ERROR_BUSY;
    case EISDIR:
        return ERROR_DIRECTORY;
    // A timed-out socket operation gets this general code too, not WSAETIMEDOUT, although refused
    // and reset connections below do get socket codes. Waiting code that compares with
    // WAIT_TIMEOUT will not match it either.
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    // EPIPE is seen only where SIGPIPE is ignored, blocked or suppressed for the call; by default
    // the signal ends the process first.
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    // ESRCH means that no process or thread has the given id, so the id is treated as a bad
    // argument, just like EINVAL above.
    case ESRCH:
        return ERROR_INVALID_PARAMETER;
    case ENOSYS:
    case EOPNOTSUPP:
        return ERROR_NOT_SUPPORTED;
    // Refused and reset connections keep their Winsock codes, so callers should test for
    // WSAECONNREFUSED and not for ERROR_CONNECTION_REFUSED, which is a separate entry in the
    // table.
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case ECONNRESET:
        return WSAECONNRESET;
    case EIO:
        return ERROR_GEN_FAILURE;
    // Any nonzero value without a case, such as EINTR or EAGAIN, lands here, so a failure never
    // turns into ERROR_SUCCESS. Since EIO gives the same code, callers that retry interrupted
    // calls must look at errno before translating it.
    default:
        return ERROR_GEN_FAILURE;
    }
}
