// SPDX-License-Identifier: GPL-2.0-or-later
// Names, namespaces, headers, time-outs and intervals of the server protocol, in one
// place so that the client and the project's test server cannot drift apart.
#pragma once

namespace SKV {
namespace Protocol {

// WebDAV property namespaces and their prefixes.
constexpr const char davNamespace[] = "DAV:";
constexpr const char skNamespace[] = "http://skarvel.org/ns";
constexpr const char cvNamespace[] = "http://corvane.org/ns";
constexpr const char ocsNamespace[] = "http://open-collaboration-services.org/ns";

// Paths below the server URL.
constexpr const char statusPath[] = "status.php";
constexpr const char statusFallbackFolder[] = "corvane/";
constexpr const char davFilesPath[] = "remote.php/dav/files/";
constexpr const char ocsCapabilitiesPath[] = "/ocs/v2.php/cloud/capabilities";
constexpr const char ocsUserPath[] = "/ocs/v1.php/cloud/user";
constexpr const char avatarPath[] = "remote.php/dav/avatars/";
constexpr const char legacyAvatarPath[] = "index.php/avatar/"; // servers before 10.0.0
constexpr const char appPasswordPath[] = "/ocs/v2.php/core/apppassword";
constexpr const char directEditingPath[] = "ocs/v2.php/apps/files/api/v1/directEditing";
// Checks an edit-locally token; the token is the last path segment.
constexpr const char openLocalEditorPath[] = "/ocs/v2.php/apps/files/api/v1/openlocaleditor/";
constexpr const char userStatusBasePath[] = "/ocs/v2.php/apps/user_status/api/v1";
constexpr const char hovercardPath[] = "/ocs/v2.php/hovercard/v1/";
// The sharing API: shares of the user's items (a share id follows as one more segment) and
// the search for recipients.
constexpr const char ocsSharesPath[] = "ocs/v2.php/apps/files_sharing/api/v1/shares";
constexpr const char ocsShareesPath[] = "ocs/v2.php/apps/files_sharing/api/v1/sharees";
// The web apps a user can open on the server, with an ETag so that an unchanged list is a 304.
constexpr const char navigationAppsPath[] = "ocs/v2.php/core/navigation/apps";

// The status file is read only this far; a longer answer is not a status document.
constexpr int statusMaxBytes = 4096;
// Time-outs of the login-type probes and of the private-link lookup.
constexpr int authTypeProbeTimeoutMsec = 30000;
constexpr int privateLinkTimeoutMsec = 10000;
// Server checks of the account set-up: each status check over https and over http, and the
// redirect probe between the first and the second status check.
constexpr int setupStatusCheckHttpsTimeoutMsec = 30000;
constexpr int setupStatusCheckHttpTimeoutMsec = 10000;
constexpr int setupRedirectProbeTimeoutMsec = 2000;

// OCS envelope status codes: v1 answers 100 for success, v2 answers 200.
constexpr int ocsV1Ok = 100;
constexpr int ocsV2Ok = 200;
constexpr const char ocsApiRequestHeader[] = "OCS-APIREQUEST";

// WebDAV listing replies carry this content type; the client accepts nothing else.
constexpr const char davXmlContentType[] = "application/xml; charset=utf-8";

// Request and reply headers of file transfers.
constexpr const char mtimeRequestHeader[] = "X-SK-Mtime";
constexpr const char mtimeReplyHeader[] = "X-SK-MTime";
constexpr const char mtimeAccepted[] = "accepted";
constexpr const char checksumHeader[] = "SK-Checksum";
constexpr const char etagHeader[] = "SK-ETag";
constexpr const char fileIdHeader[] = "SK-FileId";
constexpr const char totalLengthHeader[] = "SK-Total-Length";
constexpr const char chunkSizeHeader[] = "SK-Chunk-Size";
constexpr const char conflictHeader[] = "SK-Conflict";
constexpr const char userLockHeader[] = "X-User-Lock";
constexpr const char requestIdHeader[] = "X-Request-ID";
// WebDAV MOVE: where to, and "F" to refuse replacing an existing item.
constexpr const char destinationHeader[] = "Destination";
constexpr const char overwriteHeader[] = "Overwrite";
constexpr const char overwriteNever[] = "F";
// Status of a created collection or moved resource.
constexpr int httpCreated = 201;

// Bulk upload: one multipart/related POST carries many small files; every part names its
// file in its own headers and the JSON reply is keyed by "X-File-Path".
namespace Bulk {
constexpr const char path[] = "/remote.php/dav/bulk";
constexpr const char filePathHeader[] = "X-File-Path";
constexpr const char fileMd5Header[] = "X-File-MD5";
constexpr const char fileMtimeHeader[] = "X-File-Mtime";
constexpr const char contentLengthHeader[] = "Content-Length";
constexpr const char contentTypeHeader[] = "Content-Type";
constexpr const char octetStream[] = "application/octet-stream";
constexpr const char ifMatchHeader[] = "If-Match";
constexpr const char ifNoneMatchHeader[] = "If-None-Match";
constexpr const char ifNoneMatchAny[] = "*";
constexpr const char lazyOpsHeader[] = "SK-LazyOps";
constexpr const char tagHeader[] = "SK-Tag";
constexpr const char recallTag[] = ".sys.admin#recall#";
constexpr const char conflictBaseEtagHeader[] = "SK-ConflictBaseEtag";
constexpr const char conflictBaseFileIdHeader[] = "SK-ConflictBaseFileId";
constexpr const char conflictBaseMtimeHeader[] = "SK-ConflictBaseMtime";
constexpr const char conflictInitialBasePathHeader[] = "SK-ConflictInitialBasePath";
// Keys of one file's entry in the reply.
constexpr const char replyError[] = "error";
constexpr const char replyMessage[] = "message";
constexpr const char replySkEtag[] = "SK-ETag";
constexpr const char replyEtagUpper[] = "ETag";
constexpr const char replyEtag[] = "etag";
constexpr const char replySkFileId[] = "SK-FileID";
constexpr const char replyFileId[] = "fileid";
constexpr const char replyPermissions[] = "permissions";
constexpr const char replyMtime[] = "X-SK-MTime";
// Files per request.
constexpr int batchSize = 100;
// Request time-out: three minutes per 10^9 bytes, at most thirty minutes.
constexpr double timeoutMsecPerByte = 180000.0 / 1000000000.0;
constexpr long long maxTimeoutMsec = 30 * 60 * 1000;
} // namespace Bulk

// Uploads: chunking, conflict copies, asynchronous completion.
constexpr const char uploadsPath[] = "remote.php/dav/uploads/";
constexpr const char chunkOffsetHeader[] = "SK-Chunk-Offset";
constexpr const char chunkedHeader[] = "SK-Chunked";
constexpr const char lazyOpsHeader[] = "SK-LazyOps";
constexpr const char tagHeader[] = "SK-Tag";
constexpr const char recallTag[] = ".sys.admin#recall#";
constexpr const char conflictInitialBasePathHeader[] = "SK-ConflictInitialBasePath";
constexpr const char conflictBaseFileIdHeader[] = "SK-ConflictBaseFileId";
constexpr const char conflictBaseMtimeHeader[] = "SK-ConflictBaseMtime";
constexpr const char conflictBaseEtagHeader[] = "SK-ConflictBaseEtag";
constexpr const char ifHeader[] = "If";
constexpr const char ifMatchHeader[] = "If-Match";
constexpr const char ifNoneMatchHeader[] = "If-None-Match";
constexpr const char ifNoneMatchAny[] = "*";
constexpr const char jobStatusLocationHeader[] = "SK-JobStatus-Location";
constexpr const char invalidPathException[] = "\\InvalidPath";
// Chunk names of the new protocol are zero-padded to this many digits.
constexpr int chunkNameDigits = 16;
// Polling an upload the server completes later.
constexpr int pollTimeoutMsec = 120000;
constexpr int pollRetryAfterErrorMsec = 8000;
constexpr int pollRetryWhileRunningMsec = 5000;

// Checksum types as the client writes them into "type:value" checksum headers.
// Reading compares them ignoring case.
namespace ChecksumType {
constexpr const char sha3_256[] = "SHA3-256";
constexpr const char sha256[] = "SHA256";
constexpr const char sha1[] = "SHA1";
constexpr const char md5[] = "MD5";
constexpr const char adler32[] = "Adler32";
} // namespace ChecksumType

// Request decoration and error reporting.
constexpr const char errorStringHeader[] = "SK-ErrorString";
constexpr const char e2eTokenHeader[] = "e2e-token";
constexpr const char acceptHeader[] = "Accept";
constexpr const char acceptAnything[] = "*/*";
constexpr const char propfindContentType[] = "text/xml; charset=utf-8";

// Network job time-outs and redirects.
constexpr int defaultHttpTimeoutSec = 300;
constexpr int maxRedirects = 10;
constexpr int maxHttp2Resends = 3;
// After a manager's connection failed, a request of it that stays unanswered and silent this
// long counts as stuck in the network layer and is timed out.
constexpr int stalledRequestQuietMsec = 30000;
// A request with no byte back for this long, while the server answered others after it went
// quiet, has lost its connection and is timed out.
constexpr int silentRequestMsec = 60000;
// A cut for silence is a guess: a request whose first answer came after such a silence shows the
// server slow at that kind of request, which then keeps its full time-out this long.
constexpr int slowAnswerMemoryMsec = 60 * 60 * 1000;
// While a request stays silent and nothing else is answered, the status is asked at this pace,
// each time on a fresh connection and with this time-out, so that a server that answers again
// is noticed soon although the connections it left stay dead.
constexpr int silenceProbeIntervalMsec = 30000;
constexpr int silenceProbeTimeoutMsec = 20000;
// Requests cut off by their time-out in a row, with no answer from the server between them,
// after which a sync run ends instead of going on with its other items.
constexpr int timeOutsInARowEndingRun = 3;
// A folder lock's or unlock's request that stays unanswered this long ends: its item fails and the
// run goes on; a stored lock token is sent again by a later run.
constexpr int e2eLockRequestTimeoutMsec = 30000;
// A folder lock that another client holds is a wait, not a failure: the item asks again after the
// first wait and then, while the lock stays held, at the steady pace.
constexpr int e2eLockHeldFirstRetrySecs = 60;
constexpr int e2eLockHeldRetrySecs = 120;

// WebDAV root below the server URL.
constexpr const char davPathBase[] = "/remote.php/dav/files";

// OAuth2 token refresh: the token endpoint below the server URL and the longest wait for it.
constexpr const char oauthTokenPath[] = "/index.php/apps/oauth2/api/v1/token";
constexpr int oauthRefreshTimeoutMsec = 30000;
// A refresh the server could not answer is tried again, first after this wait, doubling up to the cap.
constexpr int oauthRefreshRetryFirstMsec = 1000;
constexpr int oauthRefreshRetryMaxMsec = 5 * 60 * 1000;
// Renewed access tokens that the server refuses in a row before the user is asked to log in.
constexpr int oauthRefreshesNotAcceptedMax = 3;
// Browser logins: the OAuth2 authorisation page, and login flow v2 (start, poll, browser page).
constexpr const char oauthAuthorizePath[] = "/index.php/apps/oauth2/authorize";
constexpr const char loginFlowV2Path[] = "/index.php/login/v2";
constexpr const char loginFlowV2PollPath[] = "/index.php/login/v2/poll";
constexpr const char loginFlowV2FlowPath[] = "/index.php/login/v2/flow/";
// The legacy web login page shown in the embedded browser, below the server address.
constexpr const char webLoginFlowPath[] = "/index.php/login/flow";
constexpr int loginFlowTimeoutMsec = 30000;
// A keychain that is not (yet) reachable is asked once more after this delay.
constexpr int keychainRetryDelayMsec = 10000;
// A keychain that left a read of the encryption keys unanswered is read again after this pause,
// which doubles each time up to this many times its first length.
constexpr int keychainUnansweredFirstRetryMsec = 10000;
constexpr int keychainUnansweredRetryGrowthCap = 30;

// Pages the product links to.
constexpr const char productHost[] = "https://vantora.example";

// URL scheme of the links that open a server file for local editing.
constexpr const char editLocallyScheme[] = "cv";

// End-to-end encrypted files carry an authentication tag of this many bytes on the server.
constexpr int e2eTagSize = 16;
// A file locked on the server is looked at again no sooner than this.
constexpr int minLockWaitSecs = 5;
// An encrypted folder listing blobs that its metadata does not name (another client between a
// blob and its metadata) asks for more runs for this long; after that such blobs count as leftovers.
constexpr int unnamedBlobFollowUpSecs = 3600;

// Push web socket: text frames and keep-alive.
namespace Push {
constexpr const char notifyFile[] = "notify_file";
constexpr const char notifyActivity[] = "notify_activity";
constexpr const char notifyNotification[] = "notify_notification";
constexpr const char authenticated[] = "authenticated";
constexpr const char invalidCredentials[] = "err: Invalid credentials";
constexpr int pingIntervalMsec = 30 * 1000;
constexpr int reconnectIntervalMsec = 20 * 1000;
constexpr int maxFailedAuthentications = 2;
} // namespace Push

} // namespace Protocol
} // namespace SKV
