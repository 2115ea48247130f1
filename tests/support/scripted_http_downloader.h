#pragma once

#include "util/http_downloader.h"

#include <deque>
#include <string>
#include <vector>

// A downloader that completes each request on the next poll with the next scripted status and body (200 and
// nothing once the script runs out), and records what it was asked for.
class ScriptedHTTPDownloader final : public HTTPDownloader
{
public:
  struct Answer
  {
    s32 status;
    std::string body;
  };

  struct Sent
  {
    std::string method;
    std::string url;
    std::string post_data;
  };

  std::deque<Answer> answers;
  std::vector<Sent> sent;

protected:
  Request* NewRequest() override { return new Request(); }

  bool BeginTransfer(Request* request) override
  {
    sent.push_back({request->method, request->url, request->post_data});
    request->state.store(Request::State::Started);
    return true;
  }

  void PollBackend() override
  {
    for (Request* req : m_pending_http_requests)
    {
      if (req->state.load() != Request::State::Started)
        continue;
      Answer answer = {200, {}};
      if (!answers.empty())
      {
        answer = std::move(answers.front());
        answers.pop_front();
      }
      req->status_code = answer.status;
      req->data.assign(answer.body.begin(), answer.body.end());
      req->state.store(Request::State::Complete);
    }
  }

  void ReleaseRequest(Request* request) override { delete request; }
};
