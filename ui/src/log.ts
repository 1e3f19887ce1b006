// Lines of the host's log file, formatted in the page: the time in ISO 8601 (UTC, milliseconds),
// two spaces, the scope, two spaces, the message cut to 500 characters.

export const MAX_LOG_MESSAGE = 500;

export function formatLogLine(time: Date, scope: string, message: string): string {
  // Counted in characters (code points), so a cut never splits a surrogate pair.
  const characters = Array.from(message);
  const cut = characters.length > MAX_LOG_MESSAGE ? characters.slice(0, MAX_LOG_MESSAGE).join("") : message;
  return `${time.toISOString()}  ${scope}  ${cut}`;
}
