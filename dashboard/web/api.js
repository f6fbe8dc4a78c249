// Reading the API. A 401 asks for the access token once: the server keeps it
// in an HttpOnly cookie, so the page never stores it.
const dialog = () => document.getElementById('token-dialog');

export class ApiError extends Error {}

let tokenAsked = null;

function askToken() {
  if (tokenAsked) return tokenAsked;
  tokenAsked = new Promise((resolve) => {
    const form = document.getElementById('token-form');
    const problem = document.getElementById('token-problem');
    form.onsubmit = async (event) => {
      event.preventDefault();
      const token = form.elements.token.value.trim();
      const answer = await fetch('/api/session', { headers: { Authorization: 'Bearer ' + token } });
      if (answer.ok) {
        form.elements.token.value = '';
        dialog().close();
        tokenAsked = null;
        resolve();
      } else {
        problem.textContent = (await answer.text()).trim();
      }
    };
    dialog().showModal();
  });
  return tokenAsked;
}

export function query(params) {
  const q = new URLSearchParams();
  for (const [name, value] of Object.entries(params)) {
    if (value !== '' && value !== null && value !== undefined) q.set(name, value);
  }
  const text = q.toString();
  return text ? '?' + text : '';
}

export async function getJson(path, params = {}) {
  for (;;) {
    const answer = await fetch(path + query(params), { credentials: 'same-origin' });
    if (answer.status === 401) {
      await askToken();
      continue;
    }
    if (!answer.ok) throw new ApiError((await answer.text()).trim());
    return answer.json();
  }
}
