// Stand-in page used until the real one is built: the same channel as the
// page's bridge (POST /ipc, messages through window.__TIRNEL__.deliver).
const handlers = new Map();
window.__TIRNEL__ = {
  messages: [],
  deliver(msg) {
    this.messages.push(msg);
    const handler = handlers.get(msg.channel);
    if (handler) handler(msg.message);
  },
};
let nextId = 1;
window.tirnelCall = async (cmd, args = {}) => {
  const id = nextId++;
  const response = await fetch(window.__TIRNEL_IPC_URL__ || "/ipc", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ id, cmd, args }),
  });
  return response.json();
};
window.tirnelChannel = (fn) => {
  const id = nextId++;
  handlers.set(id, fn);
  return id;
};
document.getElementById("status").textContent = "ready";
