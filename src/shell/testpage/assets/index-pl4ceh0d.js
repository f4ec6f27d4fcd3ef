// Stand-in page used until the real one is built: it takes the shell's
// messages the way the page's bridge does.
window.__TIRNEL__ = {
  messages: [],
  deliver(msg) {
    this.messages.push(msg);
  },
};
document.getElementById("status").textContent = "ready";
